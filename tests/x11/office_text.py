#!/usr/bin/python3
"""Prints the text of the document a LibreOffice shows, read over the UNO pipe
it was started to accept (--accept=pipe,name=NAME;urp;), so that a test sees
what the application received without sending it a key.

Usage: office_text.py NAME. Exit 0 with the text, 1 when the office cannot be
reached or shows no text document yet.
"""

import sys

import uno  # python3-uno


def main() -> int:
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    try:
        context = resolver.resolve(f"uno:pipe,name={sys.argv[1]};urp;StarOffice.ComponentContext")
    except Exception as e:  # the office is not listening yet
        print(e, file=sys.stderr)
        return 1
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
    components = desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        document = components.nextElement()
        if hasattr(document, "getText"):
            sys.stdout.write(document.getText().getString())
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
