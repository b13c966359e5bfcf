// The AI tools on the page: the "AI 生成" row of the tools menu with its
// domain list, the simplification bar above the step list, and the banner
// shown while the narration is transcribed.

import { ChevronDown, LoaderCircle, Sparkles, Wand } from 'lucide-react';
import { useUiStore } from '../../stores/uiStore';
import { AI_SIMPLIFY_TIP, DOMAIN_OPTIONS, GENERATE_TIP, GENERATING_TEXT, RULE_MERGE_TIP, SIMPLIFY_TIP, simplifyLook, TRANSCRIBING_TEXT, type DomainMode } from './aiRules';
import './aiTools.css';
import { generateSteps, hideTranscriptionBanner, mergeByRules, setDomainMode, simplifyWithAi, useAiToolsStore } from './aiActions';
import { useEditorStore } from './editorStore';
import { keepMenuOpen } from './pictures';
import type { ToolsRowProps } from './ToolsMenuItem';

const spinner = <LoaderCircle size={14} className="editor-spin" />;

// The tools menu's row; it closes the menu before the work starts.
export function AiGenerateRow({ close }: ToolsRowProps) {
  const generating = useAiToolsStore((s) => s.generating);
  const domainMode = useAiToolsStore((s) => s.domainMode);
  const start = () => {
    if (generating) return;
    close();
    void generateSteps();
  };
  // A div, not a button: the domain list inside it must stay a control of
  // its own, and choosing in it is no click on the row.
  return (
    <div
      role="button"
      tabIndex={generating ? -1 : 0}
      aria-disabled={generating}
      className={`tools-dropdown-item ai-generate-row${generating ? ' disabled' : ''}`}
      data-tip={GENERATE_TIP}
      onClick={start}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          start();
        }
      }}
    >
      {generating ? spinner : <Sparkles size={14} />}
      <span className="ai-generate-label">{generating ? '生成中...' : 'AI 生成'}</span>
      <select
        className="ai-domain-select"
        value={domainMode}
        aria-label="领域"
        onMouseDown={keepMenuOpen}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}
        onChange={(e) => setDomainMode(e.target.value as DomainMode)}
      >
        {DOMAIN_OPTIONS.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function SimplifyBar() {
  const recordingId = useEditorStore((s) => s.recordingId);
  const open = useEditorStore((s) => s.openMenu === 'simplify');
  const toggleMenu = useEditorStore((s) => s.toggleMenu);
  const kind = useAiToolsStore((s) => s.simplifyKind);
  const simplifyingId = useUiStore((s) => s.simplifyingId);
  const look = simplifyLook(kind, simplifyingId, recordingId);
  return (
    <div className="step-simplify-bar">
      <button
        type="button"
        className="step-simplify-btn primary"
        data-tip={SIMPLIFY_TIP}
        disabled={look.buttonDisabled}
        onMouseDown={keepMenuOpen}
        onClick={() => toggleMenu('simplify')}
      >
        {look.aiSimplifying ? spinner : <Sparkles size={13} />}
        <span>{look.label}</span>
        <ChevronDown size={12} />
      </button>
      {open && (
        <div className="step-simplify-menu" onMouseDown={keepMenuOpen}>
          <div className="dropdown-menu step-simplify-list">
            <button type="button" className="dropdown-item simplify-ai-row" data-tip={AI_SIMPLIFY_TIP} disabled={look.aiRowDisabled} onClick={simplifyWithAi}>
              {look.aiRowSpinner ? spinner : <Sparkles size={14} />}
              AI 精简（推荐）
            </button>
            <button type="button" className="dropdown-item simplify-rules-row" data-tip={RULE_MERGE_TIP} disabled={look.rulesRowDisabled} onClick={() => void mergeByRules()}>
              {look.rulesRowSpinner ? spinner : <Wand size={14} />}
              仅规则合并
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

// The tools menu closes when generation starts, so the page says it is busy
// here until the run ends.
export function GenerationBanner() {
  const generating = useAiToolsStore((s) => s.generating);
  if (!generating) return null;
  return (
    <div className="transcription-banner ai-generation-banner" role="status">
      <span className="spinner transcription-banner-spinner" />
      <span>{GENERATING_TEXT}</span>
    </div>
  );
}

export function TranscriptionBanner() {
  const shown = useAiToolsStore((s) => s.transcribingBanner);
  if (!shown) return null;
  return (
    <div className="transcription-banner" role="status">
      <span className="spinner transcription-banner-spinner" />
      <span>{TRANSCRIBING_TEXT}</span>
      <button type="button" className="transcription-banner-close" aria-label="关闭" onClick={hideTranscriptionBanner}>
        ×
      </button>
    </div>
  );
}
