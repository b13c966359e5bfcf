import { ArrowLeft, Bot, CircleUser, Keyboard, Palette, ShieldCheck, Video, type LucideIcon } from 'lucide-react';
import { useEffect, useState, type ReactElement } from 'react';
import { useNavigate } from 'react-router';
import { applyZoom } from '../../shell/zoom';
import { AiTab } from './AiTab';
import { AppearanceTab } from './AppearanceTab';
import { HotkeysTab } from './HotkeysTab';
import { ProfileTab } from './ProfileTab';
import { RecordingTab } from './RecordingTab';
import { RedactionTab } from './RedactionTab';
import './settings.css';

export interface SettingsPageProps {
  darkMode: boolean;
  onToggleDark: () => void;
}

export type SettingsTab = 'ai' | 'appearance' | 'redaction' | 'recording' | 'hotkeys' | 'profile';

const TABS: readonly { key: SettingsTab; label: string; tip: string; icon: LucideIcon }[] = [
  { key: 'ai', label: 'AI 配置', tip: '选哪家 AI、填 API Key；AI 生成/翻译/精简都走这里', icon: Bot },
  { key: 'appearance', label: '外观', tip: '界面主题与显示相关设置', icon: Palette },
  { key: 'redaction', label: '脱敏', tip: '设置哪些信息算敏感（手机号、身份证…），脱敏时自动打码', icon: ShieldCheck },
  { key: 'recording', label: '录制', tip: '截图质量、是否限定只录某个软件', icon: Video },
  { key: 'hotkeys', label: '快捷键', tip: '开始/停止/暂停录制的全局快捷键', icon: Keyboard },
  { key: 'profile', label: '个人中心', tip: '网站账号的登录状态与个人信息', icon: CircleUser },
];

export function firstTab(hash: string): SettingsTab {
  return hash === '#redaction' ? 'redaction' : 'ai';
}

// Every tab is mounted while the page is open and only the chosen one shows,
// so each loads its settings once when the page opens and keeps its state
// across tab switches.
export function SettingsPage({ darkMode, onToggleDark }: SettingsPageProps) {
  const navigate = useNavigate();
  const [tab, setTab] = useState<SettingsTab>(() => firstTab(window.location.hash));

  useEffect(() => {
    applyZoom();
  }, []);

  const panes: Record<SettingsTab, ReactElement> = {
    ai: <AiTab />,
    appearance: <AppearanceTab darkMode={darkMode} onToggleDark={onToggleDark} />,
    redaction: <RedactionTab />,
    recording: <RecordingTab />,
    hotkeys: <HotkeysTab />,
    profile: <ProfileTab />,
  };

  return (
    <div className="page settings-page">
      <button type="button" className="btn settings-back" data-tip="返回录制列表" onClick={() => navigate('/')}>
        <ArrowLeft size={16} /> 返回
      </button>
      <div className="page-header">
        <h1>设置</h1>
      </div>
      <div className="tabs settings-tabs" role="tablist">
        {TABS.map(({ key, label, tip, icon: Icon }) => (
          <button
            key={key}
            type="button"
            role="tab"
            aria-selected={tab === key}
            className={`tab settings-tab${tab === key ? ' active' : ''}`}
            data-tip={tip}
            onClick={() => setTab(key)}
          >
            <Icon size={15} /> {label}
          </button>
        ))}
      </div>
      {TABS.map(({ key }) => (
        <div key={key} className={`settings-pane settings-pane-${key}`} role="tabpanel" hidden={tab !== key}>
          {panes[key]}
        </div>
      ))}
    </div>
  );
}
