// The account tab's place in the page; the account card itself belongs to
// the account pages, which are not built yet.
export function ProfileTab() {
  return (
    <div className="settings-section">
      <div className="settings-box settings-box-dashed">网站账号的登录状态与个人信息将显示在这里。</div>
    </div>
  );
}
