// One row of the title bar's tools menu. Every feature that offers a tool
// brings its own row component; the menu hands it `close`, and the row
// closes the menu before it acts.

import type { ComponentType, ReactNode } from 'react';

export interface ToolsRowProps {
  close(): void;
}

export type ToolsRow = ComponentType<ToolsRowProps>;

export interface ToolsMenuItemProps extends ToolsRowProps {
  icon: ReactNode;
  label: string;
  tip: string;
  disabled?: boolean;
  // Drawn at half opacity, for a tool that has nothing to work on.
  dimmed?: boolean;
  onClick(): void;
  // Anything the row holds beside its label (a choice list, say).
  children?: ReactNode;
}

export function ToolsMenuItem(props: ToolsMenuItemProps) {
  return (
    <button
      type="button"
      className="tools-dropdown-item"
      data-tip={props.tip}
      disabled={props.disabled}
      style={props.dimmed ? { opacity: 0.5 } : undefined}
      onClick={() => {
        props.close();
        props.onClick();
      }}
    >
      {props.icon}
      <span>{props.label}</span>
      {props.children}
    </button>
  );
}
