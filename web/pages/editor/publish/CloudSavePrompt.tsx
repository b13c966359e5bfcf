// The invitation to sign in after a recording made while signed out, so
// that it can be kept on the website. Shown once per run of the program,
// never while signed in; it uploads nothing itself.

import { ArrowRight, Check, CloudUpload, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { errorText } from '../../../services/bridge';
import { openLoginPageOrFail } from '../../../services/site';
import { LOGIN_PROMPT_KEY } from '../../../shell/recording';
import { useAuthStore } from '../../../stores/authStore';
import { useEditorStore } from '../editorStore';
import { siteHost } from './PublishTools';

export const LOGIN_PROMPT_DISMISSED_KEY = 'sarvik_login_prompt_dismissed';
export const PROMPT_DELAY_MS = 400;

function session(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

function dismiss() {
  try {
    sessionStorage.setItem(LOGIN_PROMPT_DISMISSED_KEY, '1');
  } catch {
    // then it may come back on the next page of this run
  }
}

const POINTS = ['发布到网站，生成可分享的链接', '多设备随时打开、继续编辑', '自动备份，不再怕本地数据丢失'];

export function CloudSavePrompt() {
  const token = useAuthStore((s) => s.siteToken);
  const [shown, setShown] = useState(false);

  useEffect(() => {
    if (token) {
      setShown(false);
      return;
    }
    if (session(LOGIN_PROMPT_KEY) !== '1' || session(LOGIN_PROMPT_DISMISSED_KEY) === '1') return;
    const timer = setTimeout(() => setShown(true), PROMPT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [token]);

  if (!shown) return null;
  const close = () => {
    setShown(false);
    dismiss();
  };
  const signIn = async () => {
    close();
    try {
      await openLoginPageOrFail();
    } catch (e) {
      useEditorStore.getState().showToast('error', `打开登录页失败: ${errorText(e)}`);
    }
  };
  const host = siteHost();
  return createPortal(
    <div className="cloud-prompt-overlay" onMouseDown={close}>
      <div className="cloud-prompt" role="dialog" aria-label="保存到云端？" onMouseDown={(e) => e.stopPropagation()}>
        <button type="button" className="cloud-prompt-close" data-tip="关闭，只留在这台电脑上" onClick={close}>
          <X size={14} />
        </button>
        <div className="cloud-prompt-badge">
          <CloudUpload size={26} />
        </div>
        <h3 className="cloud-prompt-title">保存到云端？</h3>
        <p className="cloud-prompt-text">当前录制内容只保存在这台电脑上，登录后即可上传保存数据， 换设备或清理本地数据也不会丢。</p>
        <ul className="cloud-prompt-points">
          {POINTS.map((p) => (
            <li key={p}>
              <Check size={14} />
              <span>{p}</span>
            </li>
          ))}
        </ul>
        <button type="button" className="cloud-prompt-login" data-tip={`去 ${host} 登录，之后把这份录制同步到云端`} onClick={() => void signIn()}>
          登录并保存 <ArrowRight size={15} />
        </button>
        <button type="button" className="cloud-prompt-later" data-tip="不上传，继续留在本地（之后想传随时可以）" onClick={close}>
          暂不需要
        </button>
        <p className="cloud-prompt-foot">不登录也能继续编辑、导出和保存，随时可以在右上角登录。</p>
      </div>
    </div>,
    document.body,
  );
}
