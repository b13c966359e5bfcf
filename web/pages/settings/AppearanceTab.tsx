import { Moon, Sun } from 'lucide-react';
import { useState } from 'react';
import { applyZoom, FONT_SIZE_KEY } from '../../shell/zoom';
import { Toggle } from './Toggle';

const FONT_SIZES = [
  { value: '12', label: '12px - 小' },
  { value: '14', label: '14px - 默认' },
  { value: '16', label: '16px - 中' },
  { value: '18', label: '18px - 大' },
];

// Dark mode lives in the shell's memory only; the font size in local
// storage, as a zoom of the whole body.
export function AppearanceTab({ darkMode, onToggleDark }: { darkMode: boolean; onToggleDark: () => void }) {
  const [fontSize, setFontSize] = useState(() => localStorage.getItem(FONT_SIZE_KEY) || '14');
  return (
    <div className="settings-section">
      <div className="form-group">
        <div className="label">暗色模式</div>
        <Toggle
          on={darkMode}
          onChange={onToggleDark}
          label={
            <span className="settings-inline-icon">
              {darkMode ? <Moon size={15} /> : <Sun size={15} />} {darkMode ? '暗色模式' : '日间模式'}
            </span>
          }
        />
      </div>
      <div className="form-group">
        <label htmlFor="settings-font-size">字体大小</label>
        <select
          id="settings-font-size"
          className="settings-font-size"
          value={fontSize}
          onChange={(e) => {
            setFontSize(e.target.value);
            localStorage.setItem(FONT_SIZE_KEY, e.target.value);
            applyZoom(e.target.value);
          }}
        >
          {FONT_SIZES.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
      </div>
    </div>
  );
}
