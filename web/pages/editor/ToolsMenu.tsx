// The title bar's "工具" menu: a wrench button that opens the rows of
// `TOOLS_ROWS`. It shares the page's one open-menu slot, so opening it
// closes the export, translation and simplification menus.

import { ChevronDown, Wrench } from 'lucide-react';
import { useEditorStore } from './editorStore';
import { keepMenuOpen } from './pictures';
import './tools.css';
import { TOOLS_ROWS } from './toolsRows';

export const TOOLS_TIP = '更多工具\n上传网站、AI 生成步骤说明、敏感信息脱敏';

export function ToolsMenu() {
  const open = useEditorStore((s) => s.openMenu === 'tools');
  const toggleMenu = useEditorStore((s) => s.toggleMenu);
  const closeMenus = useEditorStore((s) => s.closeMenus);
  return (
    <div className="dropdown editor-tools" onMouseDown={keepMenuOpen}>
      <button type="button" className="titlebar-win-btn editor-tools-btn" data-tip={TOOLS_TIP} onClick={() => toggleMenu('tools')}>
        <Wrench size={14} />
        <span> 工具 </span>
        <ChevronDown size={12} />
      </button>
      {open && (
        <div className="export-dropdown tools-dropdown" role="menu">
          {TOOLS_ROWS.map((Row, i) => (
            <Row key={i} close={closeMenus} />
          ))}
        </div>
      )}
    </div>
  );
}
