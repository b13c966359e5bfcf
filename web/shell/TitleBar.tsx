import { Copy, Mic, MicOff, Minus, Pause, Play, Settings, Square, User, X } from 'lucide-react';
import type { MouseEvent } from 'react';
import logoUrl from './logo.svg';
import { appWindow } from '../services/bridge';
import { openLoginPage } from '../services/site';
import type { SiteUser } from '../stores/authStore';
import { AvatarImage, useAvatarPicture } from './Avatar';
import { formatElapsed, type RecordingView } from './recording';

export const SETTINGS_TIP = '设置\nAI 服务商、快捷键、截图与隐私选项';
export const PAUSE_TIP = '暂停录制\n暂停期间不再截图，语音也一并停止；用来中场休息或处理别的事';
export const RESUME_TIP = '恢复录制\n继续截图、记录你的操作';
export const STOP_TIP = '停止录制并保存\n停止后会自动合并重复点击/连续输入，并把你说的语音转成文字补进步骤';

export function voiceToggleLook(v: Pick<RecordingView, 'recording' | 'voiceEnabled' | 'micActive'>) {
  const live = v.recording && v.micActive;
  let tip: string;
  if (v.recording) tip = live ? '语音输入已开启（点击在本段录制中关闭，已采集内容照常转写）' : '语音输入已关闭（点击在本段录制中开启）';
  else tip = v.voiceEnabled ? '语音输入：开（录制时边说边记，文字自动补充到对应步骤）' : '语音输入：关（点击开启）';
  return { label: live ? '语音' : v.voiceEnabled ? '语音开' : '语音关', tip, live };
}

// The drag-region mark asks the host to move the window on a single press
// (which the page may not do, so nothing moves and the click goes on) and to
// maximize or restore it on a double press.
export function onDragRegionMouseDown(e: MouseEvent, onToggled: () => void) {
  if (e.button !== 0) return;
  if (e.detail === 2) appWindow.internalToggleMaximize().then(onToggled, () => {});
  else appWindow.startDragging().catch(() => {});
}

const ignore = () => {};

export const LOGIN_TIP = '登录网站账号';

export function accountTip(user: SiteUser): string {
  return `${user.display_name || user.email || '用户'}（点击进入个人中心）`;
}

// Signed out: "登录", which opens the website's login page; signed in: the
// avatar, which opens the profile page.
function AccountButton({ siteUser, onOpenProfile }: { siteUser: SiteUser | null; onOpenProfile: () => void }) {
  const avatar = useAvatarPicture(siteUser);
  if (!siteUser) {
    return (
      <button type="button" className="titlebar-btn-login" data-tip={LOGIN_TIP} onClick={() => void openLoginPage()}>
        <User size={15} />
        <span>登录</span>
      </button>
    );
  }
  return (
    <button type="button" className="titlebar-btn-login titlebar-btn-account" data-tip={accountTip(siteUser)} onClick={onOpenProfile}>
      <AvatarImage picture={avatar} size={22} className="titlebar-avatar-img" />
    </button>
  );
}

export interface RecordingHandlers {
  onPause: () => void;
  onResume: () => void;
  onStop: () => void;
  onVoiceToggle: () => void;
}

interface TitleBarProps {
  editorRoute: boolean;
  rec: RecordingView;
  recHandlers: RecordingHandlers;
  maximized: boolean;
  siteUser: SiteUser | null;
  loggedIn: boolean;
  onOpenSettings: () => void;
  onOpenProfile: () => void;
  onToggleMaximize: () => void;
  onMaximizeToggled: () => void;
}

export function TitleBar(props: TitleBarProps) {
  const { editorRoute, maximized, siteUser, loggedIn, rec, recHandlers } = props;
  const voice = voiceToggleLook(rec);
  return (
    <header className="titlebar">
      <div className="titlebar-left">
        <div className="titlebar-drag" data-drag-region="" onMouseDown={(e) => onDragRegionMouseDown(e, props.onMaximizeToggled)}>
          {!editorRoute && (
            <>
              <img className="titlebar-logo-img" src={logoUrl} width={18} height={18} alt="" draggable={false} />
              <span className="titlebar-logo">岚栈 Sarvik</span>
            </>
          )}
          {rec.recording && (
            <span className={`titlebar-rec-badge ${rec.paused ? 'paused' : 'recording'}`}>
              <span className="titlebar-rec-dot" />
              {`${rec.paused ? 'PAUSED' : 'REC'} ${formatElapsed(rec.elapsed)}`}
            </span>
          )}
        </div>
        {editorRoute && <div id="titlebar-editor-left" className="titlebar-editor-left" />}
      </div>
      <div className="titlebar-right">
        {editorRoute && <div id="titlebar-editor-actions" className="titlebar-editor-actions" />}
        {!editorRoute && (
          <>
            <button
              type="button"
              className={`titlebar-btn titlebar-btn-voice${rec.voiceEnabled ? ' on' : ''}`}
              style={voice.live ? { color: '#ff5b5b' } : undefined}
              data-tip={voice.tip}
              onClick={recHandlers.onVoiceToggle}
            >
              {rec.voiceEnabled ? <Mic size={14} /> : <MicOff size={14} />}
              {voice.label}
            </button>
            {rec.recording && !rec.paused && (
              <button type="button" className="titlebar-btn titlebar-btn-pause" data-tip={PAUSE_TIP} onClick={recHandlers.onPause}>
                <Pause size={13} /> 暂停
              </button>
            )}
            {rec.recording && rec.paused && (
              <button type="button" className="titlebar-btn titlebar-btn-resume" data-tip={RESUME_TIP} onClick={recHandlers.onResume}>
                <Play size={13} /> 恢复
              </button>
            )}
            {rec.recording && (
              <button type="button" className="titlebar-btn titlebar-btn-stop" data-tip={STOP_TIP} onClick={recHandlers.onStop}>
                STOP
              </button>
            )}
          </>
        )}
        {!editorRoute && <AccountButton siteUser={loggedIn ? siteUser : null} onOpenProfile={props.onOpenProfile} />}
        {!editorRoute && (
          <button type="button" className="titlebar-win-btn" data-tip={SETTINGS_TIP} onClick={props.onOpenSettings}>
            <Settings size={15} />
          </button>
        )}
        <button type="button" className="titlebar-win-btn" aria-label="minimize" onClick={() => appWindow.minimize().catch(ignore)}>
          <Minus size={14} />
        </button>
        <button type="button" className="titlebar-win-btn" aria-label="maximize" onClick={props.onToggleMaximize}>
          {maximized ? <Copy size={13} /> : <Square size={13} />}
        </button>
        <button
          type="button"
          className="titlebar-win-btn titlebar-close-btn"
          aria-label="close"
          onClick={() => appWindow.close().catch(ignore)}
        >
          <X size={15} />
        </button>
      </div>
    </header>
  );
}
