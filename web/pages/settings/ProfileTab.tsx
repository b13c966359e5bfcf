import { LogOut, RefreshCw, UserRound } from 'lucide-react';
import { useNavigate } from 'react-router';
import { openLoginPage } from '../../services/site';
import { shownName, AvatarImage, useAvatarPicture } from '../../shell/Avatar';
import { useAuthStore, type SiteUser } from '../../stores/authStore';
import { LOGIN_BUTTON_TIP, SIGN_OUT_TIP, SYNC_TIP } from '../profile/ProfilePage';
import { SYNCED, useSignOut, useSyncAccount } from '../profile/accountActions';
import '../profile/profile.css';

function AccountCard({ user }: { user: SiteUser }) {
  const navigate = useNavigate();
  const avatar = useAvatarPicture(user);
  // A refreshed account may bring back a picture that failed before.
  const { busy, status, sync } = useSyncAccount(avatar.retry);
  const signOut = useSignOut();
  return (
    <div className="settings-box settings-account">
      <div className="settings-account-head">
        <AvatarImage picture={avatar} size={56} className="profile-avatar" fallbackClass="profile-avatar-default" />
        <div className="profile-who">
          <div className="profile-name">{shownName(user)}</div>
          {user.bio && <div className="profile-bio">{user.bio}</div>}
          {user.email && <div className="settings-account-email">{user.email}</div>}
        </div>
      </div>
      <div className="settings-account-actions">
        <button type="button" className="btn btn-primary settings-account-sync" disabled={busy} data-tip={SYNC_TIP} onClick={() => void sync()}>
          <RefreshCw size={14} className={busy ? 'profile-turning' : undefined} />
          {busy ? '同步中...' : '刷新用户信息'}
        </button>
        {status && <span className={`settings-status ${status === SYNCED ? 'settings-status-ok' : 'settings-status-error'}`}>{status}</span>}
      </div>
      <div className="settings-account-actions" style={{ marginTop: 10 }}>
        <button type="button" className="btn settings-account-profile" data-tip="查看和修改个人资料、已发布的教程" onClick={() => navigate('/profile')}>
          <UserRound size={14} /> 进入个人中心
        </button>
        <button type="button" className="btn btn-danger-outline settings-account-sign-out" data-tip={SIGN_OUT_TIP} onClick={() => void signOut()}>
          <LogOut size={14} /> 退出登录
        </button>
      </div>
    </div>
  );
}

// The account in short; the full page is "/profile".
export function ProfileTab() {
  const siteUser = useAuthStore((s) => s.siteUser);
  const siteToken = useAuthStore((s) => s.siteToken);
  return (
    <div className="settings-section">
      {siteUser && siteToken ? (
        <AccountCard user={siteUser} />
      ) : (
        <div className="settings-box settings-box-dashed settings-account settings-account-signed-out">
          <span>未登录网站账号</span>
          <button type="button" className="btn btn-primary settings-account-login" data-tip={LOGIN_BUTTON_TIP} onClick={() => void openLoginPage()}>
            登录网站账号
          </button>
        </div>
      )}
    </div>
  );
}
