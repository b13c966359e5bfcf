import { PlaceholderPage } from '../placeholder';

export interface DashboardPageProps {
  onEdit: (recordingId: string) => void;
  recording: boolean;
  isPaused: boolean;
  locationKey: string;
}

export function DashboardPage(_props: DashboardPageProps) {
  return <PlaceholderPage title="我的教程" />;
}
