import type { Notice } from './notice';

export function ShellNotice({ notice, onClose }: { notice: Notice | null; onClose: () => void }) {
  if (!notice) return null;
  return (
    <div className={`shell-notice shell-notice-${notice.type}`} role="status">
      <span className="shell-notice-text">{notice.message}</span>
      <button type="button" className="shell-notice-close" title="关闭" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
