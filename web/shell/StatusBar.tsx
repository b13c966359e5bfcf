import { statusText } from './notice';

export function StatusBar({ recording, voiceTranscribing }: { recording: boolean; voiceTranscribing: boolean }) {
  return (
    <footer className="statusbar">
      <div className="statusbar-left">
        <span>Sarvik v2.0</span>
      </div>
      <div className="statusbar-right">
        <span className={`status-dot${recording ? '' : ' inactive'}`} />
        <span className="statusbar-text">{statusText(voiceTranscribing, recording)}</span>
      </div>
    </footer>
  );
}
