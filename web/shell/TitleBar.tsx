import { Copy, Minus, Settings, Square, User, X } from 'lucide-react';
import type { MouseEvent } from 'react';
import logoUrl from './logo.svg';
import { appWindow } from '../services/bridge';
import type { SiteUser } from '../stores/authStore';

export const SETTINGS_TIP = '设置\nAI 服务商、快捷键、截图与隐私选项';

// The drag-region mark asks the host to move the window on a single press
// (which the page may not do, so nothing moves and the click goes on) and to
// maximize or restore it on a double press.
export function onDragRegionMouseDown(e: MouseEvent, onToggled: () => void) {
  if (e.button !== 0) return;
  if (e.detail === 2) appWindow.internalToggleMaximize().then(onToggled, () => {});
  else appWindow.startDragging().catch(() => {});
}

const ignore = () => {};

interface TitleBarProps {
  editorRoute: boolean;
  maximized: boolean;
  siteUser: SiteUser | null;
  loggedIn: boolean;
  onOpenSettings: () => void;
  onOpenProfile: () => void;
  onToggleMaximize: () => void;
  onMaximizeToggled: () => void;
}

export function TitleBar(props: TitleBarProps) {
  const { editorRoute, maximized, siteUser, loggedIn } = props;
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
        </div>
        {editorRoute && <div id="titlebar-editor-left" className="titlebar-editor-left" />}
      </div>
      <div className="titlebar-right">
        {editorRoute && <div id="titlebar-editor-actions" className="titlebar-editor-actions" />}
        <button
          type="button"
          className="titlebar-btn-login"
          hidden={editorRoute}
          onClick={loggedIn ? props.onOpenProfile : undefined}
        >
          {loggedIn && siteUser?.avatar ? (
            <img className="titlebar-avatar-img" src={siteUser.avatar} alt="" />
          ) : (
            <>
              <User size={15} />
              {!loggedIn && <span>登录</span>}
            </>
          )}
        </button>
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
