import { PlaceholderPage } from '../placeholder';

export interface SettingsPageProps {
  darkMode: boolean;
  onToggleDark: () => void;
}

export function SettingsPage({ darkMode, onToggleDark }: SettingsPageProps) {
  return (
    <PlaceholderPage title="设置">
      <div className="form-group">
        <label className="toggle-switch-label">
          <span
            role="switch"
            aria-checked={darkMode}
            tabIndex={0}
            className={`toggle-switch${darkMode ? ' active' : ''}`}
            onClick={onToggleDark}
            onKeyDown={(e) => {
              if (e.key === ' ' || e.key === 'Enter') {
                e.preventDefault();
                onToggleDark();
              }
            }}
          >
            <span className="toggle-switch-thumb" />
          </span>
          深色模式
        </label>
      </div>
    </PlaceholderPage>
  );
}
