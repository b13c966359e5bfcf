// The shared switch of the settings tabs, labelled "开启" / "关闭" unless
// the tab gives a label of its own.

import type { ReactNode } from 'react';

export function Toggle({ on, onChange, label, tip }: { on: boolean; onChange: (on: boolean) => void; label?: ReactNode; tip?: string }) {
  const flip = () => onChange(!on);
  return (
    <label className="toggle-switch-label" data-tip={tip}>
      <span
        role="switch"
        aria-checked={on}
        tabIndex={0}
        className={`toggle-switch toggle-switch-track${on ? ' active' : ''}`}
        onClick={(e) => {
          e.preventDefault();
          flip();
        }}
        onKeyDown={(e) => {
          if (e.key === ' ' || e.key === 'Enter') {
            e.preventDefault();
            flip();
          }
        }}
      >
        <span className="toggle-switch-thumb" />
      </span>
      <span className="toggle-switch-text">{label ?? (on ? '开启' : '关闭')}</span>
    </label>
  );
}

// A status line: green for the one text that means success, red otherwise.
export function StatusText({ text, ok }: { text: string; ok: string | true }) {
  if (!text) return null;
  const good = ok === true || text === ok;
  return <span className={`settings-status ${good ? 'settings-status-ok' : 'settings-status-error'}`}>{text}</span>;
}
