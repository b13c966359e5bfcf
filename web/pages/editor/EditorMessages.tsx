import type { CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { useEditorStore } from './editorStore';

const TOAST_LOOK = {
  success: { background: '#fff4ed', borderColor: '#ff6b35', color: '#c2410c' },
  error: { background: '#fdf0f0', borderColor: '#e57373', color: '#c62828' },
};
const NOTICE_LOOK = {
  success: { background: '#f0f9f0', borderColor: '#4caf50', color: '#2e7d32' },
  error: { background: '#fdf0f0', borderColor: '#e57373', color: '#c62828' },
};

const toastFrame: CSSProperties = {
  position: 'fixed',
  top: '50%',
  left: '50%',
  transform: 'translate(-50%, -50%)',
  zIndex: 10001,
  display: 'flex',
  alignItems: 'flex-start',
  gap: 10,
  maxWidth: 460,
  padding: '14px 16px',
  border: '1px solid',
  borderRadius: 10,
  fontSize: 14,
  overflowWrap: 'anywhere',
  boxShadow: '0 8px 24px rgba(140, 149, 159, 0.3)',
};

const noticeFrame: CSSProperties = {
  position: 'fixed',
  top: 130,
  left: '50%',
  transform: 'translateX(-50%)',
  zIndex: 10001,
  maxWidth: 420,
  padding: '6px 14px',
  border: '1px solid',
  borderRadius: 6,
  fontSize: 13,
  overflowWrap: 'anywhere',
};

// The page's toast and its smaller notice, drawn into the document body.
export function EditorMessages() {
  const toast = useEditorStore((s) => s.toast);
  const notice = useEditorStore((s) => s.notice);
  const closeToast = useEditorStore((s) => s.closeToast);
  return createPortal(
    <>
      {notice && (
        <div className={`editor-notice editor-notice-${notice.type}`} role="status" style={{ ...noticeFrame, ...NOTICE_LOOK[notice.type] }}>
          {notice.message}
        </div>
      )}
      {toast && (
        <div className={`editor-toast editor-toast-${toast.type}`} role="alert" style={{ ...toastFrame, ...TOAST_LOOK[toast.type] }}>
          <span style={{ flex: 1, minWidth: 0 }}>{toast.message}</span>
          <button
            type="button"
            className="editor-toast-close"
            data-tip="关闭"
            onClick={closeToast}
            style={{
              flexShrink: 0,
              width: 22,
              height: 22,
              borderRadius: '50%',
              border: 'none',
              background: 'rgba(0, 0, 0, 0.06)',
              color: 'inherit',
              fontSize: 11,
              cursor: 'pointer',
            }}
          >
            ✕
          </button>
        </div>
      )}
    </>,
    document.body,
  );
}
