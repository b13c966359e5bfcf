// The title bar's "翻译" menu: the texts from before the translation, one row
// per language, and a fresh translation of the language the steps hold.

import { ChevronDown, Languages, LoaderCircle } from 'lucide-react';
import './aiTools.css';
import { useEditorStore } from './editorStore';
import { keepMenuOpen } from './pictures';
import { hasCopy, languageRow, MENU_LANGUAGES, ORIG_KEY, origTip, retranslateTip, TRANSLATE_TIP } from './translationRules';
import { applyLanguage, retranslate, useTranslationStore } from './translationActions';

export function TranslateMenu() {
  const open = useEditorStore((s) => s.openMenu === 'translate');
  const toggleMenu = useEditorStore((s) => s.toggleMenu);
  const { translations, translating, appliedLang } = useTranslationStore();
  const appliedCode = appliedLang !== null && appliedLang !== 'orig' && hasCopy(translations, appliedLang) ? appliedLang : null;
  return (
    <div className="dropdown translate-menu" onMouseDown={keepMenuOpen}>
      <button
        type="button"
        className="titlebar-win-btn translate-menu-btn"
        data-tip={TRANSLATE_TIP}
        disabled={translating}
        style={{ opacity: translating ? 0.6 : 1 }}
        onClick={() => toggleMenu('translate')}
      >
        {translating ? <LoaderCircle size={14} className="editor-spin" /> : <Languages size={14} />}
        <span> 翻译 </span>
        <ChevronDown size={12} />
      </button>
      {open && (
        <div className="export-dropdown tools-dropdown translate-menu-list" role="menu">
          <button
            type="button"
            className={`tools-dropdown-item translate-row translate-row-orig${appliedLang === 'orig' ? ' active' : ''}`}
            data-tip={origTip(translations)}
            onClick={() => void applyLanguage(ORIG_KEY)}
          >
            <span className="translate-row-icon">📄</span>
            原文
          </button>
          {MENU_LANGUAGES.map(({ code }) => {
            const row = languageRow(code, translations);
            return (
              <button
                key={code}
                type="button"
                className={`tools-dropdown-item translate-row translate-row-${code}${appliedLang === code ? ' active' : ''}`}
                data-tip={row.tip}
                onClick={() => void applyLanguage(code)}
              >
                <span className="translate-row-icon">{row.icon}</span>
                {row.name}
              </button>
            );
          })}
          {appliedCode !== null && (
            <>
              <div className="dropdown-divider" />
              <button type="button" className="tools-dropdown-item translate-row-again" data-tip={retranslateTip(appliedCode)} onClick={() => retranslate(appliedCode)}>
                <span className="translate-row-icon">↻</span>
                重新翻译
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}
