import { PlaceholderPage } from '../placeholder';

export interface DashboardPageProps {
  onEdit: (recordingId: string) => void;
  onStartRecording: () => void;
  onPauseRecording: () => void;
  onResumeRecording: () => void;
  onStopRecording: () => void;
  recording: boolean;
  isPaused: boolean;
  locationKey: string;
}

export function DashboardPage(_props: DashboardPageProps) {
  return <PlaceholderPage title="我的教程" />;
}
