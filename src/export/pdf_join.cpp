#include "export/pdf_join.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <memory>

namespace sarvik::exporting {

Result<void> join_pdfs(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& output) {
  if (parts.empty()) return error("no PDF to join");
  try {
    QPDF joined;
    joined.setSuppressWarnings(true);
    joined.emptyPDF();
    QPDFPageDocumentHelper joined_pages(joined);
    // The parts' objects are copied when the joined document is written, so
    // every part stays open until then.
    std::vector<std::unique_ptr<QPDF>> inputs;
    for (const std::filesystem::path& part : parts) {
      auto input = std::make_unique<QPDF>();
      input->setSuppressWarnings(true);
      input->processFile(part.c_str());
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*input).getAllPages()) joined_pages.addPage(page, false);
      inputs.push_back(std::move(input));
    }
    QPDFObjectHandle info = inputs.front()->getTrailer().getKey("/Info");
    if (info.isIndirect() && info.isDictionary())
      joined.getTrailer().replaceKey("/Info", joined.copyForeignObject(info));
    QPDFWriter writer(joined, output.c_str());
    writer.write();
    return {};
  } catch (const std::exception& e) {
    return error(e.what());
  }
}

}  // namespace sarvik::exporting
