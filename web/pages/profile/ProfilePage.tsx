import { PlaceholderPage } from '../placeholder';

export function ProfilePage() {
  return <PlaceholderPage title="个人中心" />;
}
