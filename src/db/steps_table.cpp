#include "db/steps_table.h"

#include <algorithm>

#include "core/guard.h"
#include "db/screenshot_store.h"

namespace sarvik::db {

namespace {

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// The columns the merge snapshot always carries; read strictly in both modes.
bool is_core_column(std::string_view name) {
  static constexpr std::string_view kCore[] = {
      "id",      "action_type",     "title",  "description",  "tip", "screenshot_path", "annotated_path",
      "before_screenshot_path", "after_screenshot_path", "x", "y", "crop_w", "crop_h", "timestamp", "window_title"};
  return std::find(std::begin(kCore), std::end(kCore), name) != std::end(kCore);
}

Result<void> read_field(const Statement& stmt, int column, const StepField& field, StepRow& row, bool lenient) {
  return std::visit(
      Overload{
          [&](std::string StepRow::*m) -> Result<void> {
            auto v = stmt.optional_text(column);
            if (!v && !lenient) return Error{v.error()};
            row.*m = v && *v ? **v : std::string();
            return {};
          },
          [&](std::optional<std::string> StepRow::*m) -> Result<void> {
            auto v = stmt.optional_text(column);
            if (!v && !lenient) return Error{v.error()};
            row.*m = v ? *v : std::nullopt;
            return {};
          },
          [&](std::int32_t StepRow::*m) -> Result<void> {
            auto v = stmt.i32(column);
            if (!v && !lenient) return Error{v.error()};
            row.*m = v ? *v : 0;
            return {};
          },
          [&](std::optional<std::int32_t> StepRow::*m) -> Result<void> {
            auto v = stmt.optional_i32(column);
            if (!v && !lenient) return Error{v.error()};
            row.*m = v ? *v : std::nullopt;
            return {};
          },
          [&](std::int64_t StepRow::*m) -> Result<void> {
            auto v = stmt.i64(column);
            if (!v && !lenient) return Error{v.error()};
            row.*m = v ? *v : 0;
            return {};
          },
          [&](bool StepRow::*m) -> Result<void> {
            auto v = stmt.i64(column);
            if (!v && !lenient) return Error{v.error()};
            row.*m = v && *v != 0;
            return {};
          },
      },
      field.member);
}

}  // namespace

const std::vector<StepField>& step_fields() {
  using R = StepRow;
  static const std::vector<StepField> fields = {
      {"id", &R::id},
      {"recording_id", &R::recording_id},
      {"order_index", &R::order_index},
      {"step_number", &R::step_number},
      {"action_type", &R::action_type},
      {"title", &R::title},
      {"description", &R::description},
      {"tip", &R::tip},
      {"screenshot_path", &R::screenshot_path},
      {"annotated_path", &R::annotated_path},
      {"before_screenshot_path", &R::before_screenshot_path},
      {"created_at", &R::created_at},
      {"x", &R::x},
      {"y", &R::y},
      {"after_screenshot_path", &R::after_screenshot_path},
      {"timestamp", &R::timestamp},
      {"window_title", &R::window_title},
      {"crop_w", &R::crop_w},
      {"crop_h", &R::crop_h},
      {"is_variable", &R::is_variable},
      {"param_name", &R::param_name},
      {"hotkey_combo", &R::hotkey_combo},
      {"uia_anchor", &R::uia_anchor},
      {"mouse_button", &R::mouse_button},
      {"start_x", &R::start_x},
      {"start_y", &R::start_y},
      {"end_x", &R::end_x},
      {"end_y", &R::end_y},
      {"scroll_delta", &R::scroll_delta},
  };
  return fields;
}

const StepField& step_field(std::string_view name) {
  for (const auto& f : step_fields()) {
    if (f.name == name) return f;
  }
  panic("no step column " + std::string(name));
}

const std::string& step_columns() {
  static const std::string columns = [] {
    std::string out;
    for (const auto& f : step_fields()) {
      if (!out.empty()) out += ", ";
      out += f.name;
    }
    return out;
  }();
  return columns;
}

Result<void> bind_step(Statement& stmt, const StepRow& row, int first) {
  int index = first;
  for (const auto& f : step_fields()) {
    SARVIK_TRY(std::visit(
        Overload{
            [&](bool StepRow::*m) { return stmt.bind(index, std::int64_t(row.*m ? 1 : 0)); },
            [&](auto m) { return stmt.bind(index, row.*m); },
        },
        f.member));
    ++index;
  }
  return {};
}

Result<StepRow> read_step(const Statement& stmt, StepRead mode, int first) {
  StepRow row;
  int column = first;
  for (const auto& f : step_fields()) {
    const bool lenient = mode == StepRead::lenient_extras && !is_core_column(f.name);
    SARVIK_TRY(read_field(stmt, column, f, row, lenient));
    ++column;
  }
  return row;
}

Result<std::vector<StepRow>> load_steps(Connection& conn, const std::string& recording_id, StepRead mode,
                                        BadRows bad) {
  SARVIK_ASSIGN_OR_RETURN(
      Statement stmt,
      conn.prepare_cached("SELECT " + step_columns() + " FROM steps WHERE recording_id = ?1 ORDER BY order_index"));
  SARVIK_TRY(stmt.bind(1, recording_id));
  std::vector<StepRow> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      if (bad == BadRows::fail) return Error{more.error()};
      break;  // a stepping error ends the list where it is
    }
    if (!*more) break;
    auto row = read_step(stmt, mode);
    if (row) {
      rows.push_back(std::move(row).value());
    } else if (bad == BadRows::fail) {
      return Error{row.error()};
    }
  }
  return rows;
}

Result<void> insert_step(Connection& conn, const StepRow& row) {
  static const std::string sql = [] {
    std::string values;
    const std::size_t n = step_fields().size();
    for (std::size_t i = 1; i <= n; ++i) {
      if (i > 1) values += ", ";
      const std::string param = "?" + std::to_string(i);
      values += step_fields()[i - 1].name == "created_at" ? "COALESCE(" + param + ", datetime('now'))" : param;
    }
    return "INSERT INTO steps (" + step_columns() + ") VALUES (" + values + ")";
  }();
  SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached(sql));
  SARVIK_TRY(bind_step(stmt, row));
  return stmt.run();
}

json::FieldSpec<StepRow> step_json_field(std::string_view name, std::optional<json::Presence> presence,
                                         bool not_null) {
  const StepField& f = step_field(name);
  return std::visit(
      [&](auto m) -> json::FieldSpec<StepRow> {
        json::FieldSpec<StepRow> spec = json::field(f.name, m);
        using M = std::remove_cvref_t<decltype(StepRow().*m)>;
        if constexpr (std::is_same_v<M, std::optional<std::string>>) {
          if (not_null) {
            spec.presence = json::Presence::required;
            spec.read = [m](StepRow& r, const json::Value& v) -> Result<void> {
              std::string text;
              SARVIK_TRY(json::read_into(text, v));
              r.*m = std::move(text);
              return {};
            };
          }
        }
        if (presence) spec.presence = *presence;
        return spec;
      },
      f.member);
}

json::RecordReader<StepRow> step_json_reader(std::string name, std::vector<json::FieldSpec<StepRow>> fields) {
  return json::RecordReader<StepRow>(std::move(name), std::move(fields));
}

json::OrderedValue step_json_value(const StepRow& row, std::string_view name) {
  return std::visit(
      [&](auto m) -> json::OrderedValue {
        using M = std::remove_cvref_t<decltype(row.*m)>;
        if constexpr (json::is_optional<M>::value) {
          return json::nullable(row.*m);
        } else {
          return json::OrderedValue(row.*m);
        }
      },
      step_field(name).member);
}

json::OrderedValue step_json_object(const StepRow& row, const std::vector<std::string_view>& names) {
  json::OrderedValue o = json::OrderedValue::object();
  for (std::string_view name : names) o[std::string(name)] = step_json_value(row, name);
  return o;
}

json::OrderedValue step_json_array(const StepRow& row, const std::vector<std::string_view>& names) {
  json::OrderedValue a = json::OrderedValue::array();
  for (std::string_view name : names) a.push_back(step_json_value(row, name));
  return a;
}

Result<void> check_step_pictures(const ScreenshotStore& store, const StepRow& row) {
  SARVIK_TRY(store.check_step_picture("screenshot_path", row.screenshot_path));
  SARVIK_TRY(store.check_step_picture("annotated_path", row.annotated_path));
  SARVIK_TRY(store.check_step_picture("before_screenshot_path", row.before_screenshot_path));
  return store.check_step_picture("after_screenshot_path", row.after_screenshot_path.value_or(""));
}

}  // namespace sarvik::db
