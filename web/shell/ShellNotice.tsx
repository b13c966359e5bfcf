import { openLoginPage } from '../services/site';
import type { Notice } from './notice';
import { LOGIN_TIP } from './TitleBar';

export function ShellNotice({ notice, onClose }: { notice: Notice | null; onClose: () => void }) {
  if (!notice) return null;
  return (
    <div className={`shell-notice shell-notice-${notice.type}`} role="status">
      <span className="shell-notice-text">{notice.message}</span>
      {notice.action === 'sign-in' && (
        <button
          type="button"
          className="btn btn-primary shell-notice-sign-in"
          data-tip={LOGIN_TIP}
          onClick={() => {
            onClose();
            void openLoginPage();
          }}
        >
          登录
        </button>
      )}
      <button type="button" className="shell-notice-close" title="关闭" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
