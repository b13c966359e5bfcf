import { ArrowLeft, LogOut, RefreshCw, Settings, User } from 'lucide-react';
import { useNavigate } from 'react-router';
import { openLoginPage } from '../../services/site';
import { AvatarImage, useAvatarPicture } from '../../shell/Avatar';
import { useAuthStore, type SiteUser } from '../../stores/authStore';
import { SYNCED, useSignOut, useSyncAccount } from './accountActions';
import './profile.css';

export const SIGN_OUT_TIP = '退出网站账号；本地录制内容不受影响';
export const LOGIN_BUTTON_TIP = '登录后可以把教程上传到岚栈网站（sarvik.cn）';
export const SYNC_TIP = '从岚栈网站（sarvik.cn）重新获取头像、昵称等信息';

function SignedIn({ user }: { user: SiteUser }) {
  const navigate = useNavigate();
  const avatar = useAvatarPicture(user);
  const { busy, status, sync } = useSyncAccount();
  const signOut = useSignOut();
  return (
    <>
      <div className="profile-label">当前登录账号</div>
      <div className="profile-card">
        <AvatarImage picture={avatar} size={40} className="profile-avatar" fallbackClass="profile-avatar-default" />
        <div className="profile-who">
          <div className="profile-name">{user.display_name || user.id.slice(-8)}</div>
          {user.bio && <div className="profile-bio">{user.bio}</div>}
        </div>
        <button type="button" className="btn btn-danger-outline profile-sign-out" data-tip={SIGN_OUT_TIP} onClick={() => void signOut()}>
          <LogOut size={14} /> 退出
        </button>
      </div>
      <div className="profile-actions">
        <button type="button" className="btn profile-sync" disabled={busy} data-tip={SYNC_TIP} onClick={() => void sync()}>
          <RefreshCw size={14} className={busy ? 'profile-turning' : undefined} />
          {busy ? '同步中...' : '刷新用户信息'}
        </button>
        {status && <span className={`settings-status ${status === SYNCED ? 'settings-status-ok' : 'settings-status-error'}`}>{status}</span>}
        <span className="profile-actions-gap" />
        <button type="button" className="btn profile-settings" data-tip="AI 配置、脱敏规则、快捷键等" onClick={() => navigate('/settings')}>
          <Settings size={14} /> 设置
        </button>
      </div>
    </>
  );
}

function SignedOut() {
  return (
    <>
      <div className="profile-notice">登录网站账号后会自动同步；如果一直没反应，点下方按钮手动同步。</div>
      <div className="profile-card profile-card-signed-out">
        <span className="profile-avatar profile-avatar-empty">
          <User size={22} />
        </span>
        <div className="profile-who">
          <div className="profile-name">未登录</div>
          <div className="profile-bio">登录后可同步网站账号信息</div>
        </div>
        <button type="button" className="btn btn-primary profile-login" data-tip={LOGIN_BUTTON_TIP} onClick={() => void openLoginPage()}>
          登录网站账号
        </button>
      </div>
    </>
  );
}

// The account page: who is signed in, the manual refresh and signing out,
// or the way to sign in.
export function ProfilePage() {
  const navigate = useNavigate();
  const siteUser = useAuthStore((s) => s.siteUser);
  const siteToken = useAuthStore((s) => s.siteToken);
  return (
    <div className="page profile-page">
      <button type="button" className="btn profile-back" data-tip="返回录制列表" onClick={() => navigate('/')}>
        <ArrowLeft size={16} /> 返回
      </button>
      <div className="page-header">
        <h1>个人中心</h1>
      </div>
      <div className="profile-body">{siteUser && siteToken ? <SignedIn user={siteUser} /> : <SignedOut />}</div>
    </div>
  );
}
