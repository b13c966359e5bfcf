import { useParams } from 'react-router';
import type { SiteUser } from '../../stores/authStore';
import { PlaceholderPage } from '../placeholder';

export interface EditorPageProps {
  siteToken: string | null;
  siteUser: SiteUser | null;
  voiceTranscribing: boolean;
}

export function EditorPage(_props: EditorPageProps) {
  const { id } = useParams();
  return (
    <PlaceholderPage title="编辑教程">
      <p className="hint">{id}</p>
    </PlaceholderPage>
  );
}
