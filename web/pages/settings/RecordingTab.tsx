import { useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../../services/bridge';
import { dispatchVoiceToggle, RECORD_SELF_KEY, RECORD_TARGET_KEY, RECORD_TARGET_PROCESS_KEY, VOICE_INPUT_KEY, VOICE_TOGGLE_EVENT, type VoiceToggleDetail } from '../../shell/recording';
import { followVoiceInput, joinHotwords, saveHotwords, type CorrectionState } from './recordingOptions';
import { StatusText, Toggle } from './Toggle';

interface TargetWindow {
  hwnd: number;
  title: string;
  process_name: string;
  description: string;
}

const flag = (key: string) => localStorage.getItem(key) === '1';
const storeFlag = (key: string, on: boolean) => localStorage.setItem(key, on ? '1' : '0');

// A switch stored through set_setting: changed at once, turned back when the
// save fails.
function useStoredSwitch(key: string, onValue: string, offValue: string) {
  const [on, setOn] = useState(false);
  useEffect(() => {
    let live = true;
    invoke<string | null>('get_setting', { key }).then(
      (v) => live && setOn(v === onValue),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [key, onValue]);
  const set = (next: boolean) => {
    setOn(next);
    invoke('set_setting', { key, value: next ? onValue : offValue }).catch(() => setOn(!next));
  };
  return [on, set] as const;
}

export function RecordingTab() {
  const [recordSelf, setRecordSelf] = useState(() => flag(RECORD_SELF_KEY));
  const [recordTarget, setRecordTarget] = useState(() => flag(RECORD_TARGET_KEY));
  const [targetProcess, setTargetProcess] = useState(() => localStorage.getItem(RECORD_TARGET_PROCESS_KEY) ?? '');
  const [windows, setWindows] = useState<TargetWindow[]>([]);
  const [windowsLoading, setWindowsLoading] = useState(false);
  const [windowsStatus, setWindowsStatus] = useState('');

  const [voice, setVoice] = useState<CorrectionState>(() => ({ voiceInput: flag(VOICE_INPUT_KEY), correction: true, remembered: null }));
  const voiceRef = useRef(voice);
  voiceRef.current = voice;
  const updateVoice = (next: CorrectionState) => {
    voiceRef.current = next;
    setVoice(next);
  };

  const [hotwords, setHotwords] = useState('');
  const [hotwordsSaving, setHotwordsSaving] = useState(false);
  const [hotwordsMessage, setHotwordsMessage] = useState('');

  const [replaceMode, setReplaceMode] = useStoredSwitch('replay_type_mode', 'replace', 'append');
  const [autoEnhance, setAutoEnhance] = useStoredSwitch('ai_auto_enhance', 'true', 'false');

  useEffect(() => {
    let live = true;
    invoke<string[]>('voice_get_hotwords').then(
      (words) => live && setHotwords(joinHotwords(words ?? [])),
      () => {},
    );
    invoke<boolean>('voice_get_correction_enabled').then(
      (on) => live && updateVoice({ ...voiceRef.current, correction: on === true }),
      () => {},
    );
    // The title bar's voice switch and this one send and hear the same event.
    const onToggle = (e: Event) => {
      const enabled = (e as CustomEvent<VoiceToggleDetail>).detail?.enabled === true;
      const { state, store } = followVoiceInput(voiceRef.current, enabled);
      updateVoice(state);
      if (store !== null) invoke('voice_set_correction_enabled', { enabled: store }).catch(() => {});
    };
    window.addEventListener(VOICE_TOGGLE_EVENT, onToggle);
    return () => {
      live = false;
      window.removeEventListener(VOICE_TOGGLE_EVENT, onToggle);
    };
  }, []);

  const refreshTargetWindows = async () => {
    setWindowsLoading(true);
    setWindowsStatus('');
    try {
      const list = await invoke<TargetWindow[]>('list_target_windows');
      setWindows(list);
      setWindowsStatus(list.length > 0 ? `找到 ${list.length} 个正在运行的软件` : '未发现可见窗口，请先打开要录制的软件');
    } catch (e) {
      setWindowsStatus('获取窗口列表失败：' + errorText(e));
    }
    setWindowsLoading(false);
  };

  const setVoiceInput = (on: boolean) => {
    storeFlag(VOICE_INPUT_KEY, on);
    dispatchVoiceToggle(on);
  };

  const setCorrection = (on: boolean) => {
    updateVoice({ ...voiceRef.current, correction: on });
    invoke('voice_set_correction_enabled', { enabled: on }).catch(() => updateVoice({ ...voiceRef.current, correction: !on }));
  };

  const doSaveHotwords = async () => {
    setHotwordsSaving(true);
    setHotwordsMessage(await saveHotwords(invoke, hotwords));
    setHotwordsSaving(false);
  };

  return (
    <div className="settings-section">
      <div className="form-group">
        <div className="label">录制岚栈自身操作</div>
        <Toggle
          on={recordSelf}
          onChange={(on) => {
            setRecordSelf(on);
            storeFlag(RECORD_SELF_KEY, on);
          }}
        />
        <div className="hint settings-field-hint">
          开启后，录制过程中也会捕获岚栈窗口自身的操作，用于制作「岚栈使用手册」等教程。全局快捷键：Alt+Shift+S 开始/恢复录制，Alt+Shift+P 暂停/继续，Alt+Shift+E 停止录制。录制时窗口会自动最小化，按钮点击也会被如实录入。
        </div>
      </div>

      <div className="form-group settings-target">
        <div className="label">录制指定软件</div>
        <Toggle
          on={recordTarget}
          onChange={(on) => {
            setRecordTarget(on);
            storeFlag(RECORD_TARGET_KEY, on);
            if (on) void refreshTargetWindows();
          }}
        />
        {recordTarget && (
          <div className="settings-target-body">
            <div className="settings-actions">
              <button type="button" className="btn settings-refresh-windows" data-tip="重新读取当前已打开的软件列表" disabled={windowsLoading} onClick={() => void refreshTargetWindows()}>
                {windowsLoading ? '刷新中...' : '刷新软件列表'}
              </button>
              <span className="hint settings-windows-status">{windowsStatus}</span>
            </div>
            <select
              className="settings-target-select"
              value={targetProcess}
              onChange={(e) => {
                setTargetProcess(e.target.value);
                localStorage.setItem(RECORD_TARGET_PROCESS_KEY, e.target.value);
              }}
            >
              <option value="">请选择要录制的软件...</option>
              {windows.map((w) => (
                <option key={w.process_name} value={w.process_name}>
                  {w.description ? `${w.process_name} — ${w.description}` : w.process_name}
                </option>
              ))}
            </select>
            {targetProcess && (
              <div className="hint settings-field-hint settings-target-chosen">
                已选择：<strong>{targetProcess}</strong>。录制时只捕获该软件窗口画面，且需要保持该窗口在前台；该软件需处于运行状态。
              </div>
            )}
            <div className="settings-warning">
              ⚠️ 开启后<strong>只会记录该软件内的操作</strong>，切换到其他软件时（如从浏览器下载后打开安装程序）那些窗口和点击都会被丢弃。安装类、跨软件类教程请勿开启。
            </div>
          </div>
        )}
        <div className="hint settings-field-hint">
          关闭（默认）= <strong>全屏录制</strong>，捕获整个屏幕，适合大多数教程，尤其是需要跨软件操作的场景（下载 → 安装 → 配置）。 开启后只捕获所选软件（如 WPS、Chrome 等）单独的画面，仅用于录制单一软件内的操作。
        </div>
      </div>

      <div className="form-group settings-voice-input">
        <div className="label">语音输入</div>
        <Toggle on={voice.voiceInput} onChange={setVoiceInput} />
        <div className="hint settings-field-hint">
          开启后，录制时会同步收录麦克风语音；停止录制后自动识别，并把说的话作为步骤说明写入对应步骤。也可在录制窗口顶栏随时开/关麦克风。需要 AI 设置使用智谱通道（默认免费通道已支持）。
        </div>
      </div>

      <div className="form-group">
        <label htmlFor="settings-hotwords">识别热词（可选）</label>
        <textarea
          id="settings-hotwords"
          className="settings-hotwords"
          rows={2}
          placeholder="例如：绘图模式，XLOOKUP，截图工具"
          value={hotwords}
          onChange={(e) => {
            setHotwords(e.target.value);
            setHotwordsMessage('');
          }}
        />
        <div className="hint settings-field-hint">
          填你常说的专有名词或容易识别错的词（用逗号、顿号或换行分隔，最多 100 个）。识别引擎会优先按这些词匹配，专治口音导致的近音错字；软件名、常用操作词已内置。
        </div>
        <div className="settings-actions">
          <button type="button" className="btn settings-save-hotwords" disabled={hotwordsSaving} onClick={() => void doSaveHotwords()}>
            {hotwordsSaving ? '保存中…' : '保存热词'}
          </button>
          <StatusText text={hotwordsMessage} ok />
        </div>
      </div>

      <div className="form-group settings-correction">
        <div className="label">语音 AI 纠错</div>
        <Toggle on={voice.correction} onChange={setCorrection} />
        <div className="hint settings-field-hint">
          转写完成后，AI 会结合该步骤的屏幕截图校对识别文字，只修正明显的同音/近音错字，不会添加或改写内容（改不动就保留原文）。开着会更准确，但语音转写完成时间会略长；担心速度可关闭。
        </div>
      </div>

      <div className="form-group settings-replace-mode">
        <div className="label">重放时先清空再输入（替换模式）</div>
        <Toggle on={replaceMode} onChange={setReplaceMode} />
        <div className="hint settings-field-hint">
          开启后，重放「输入文字」步骤会先按 Ctrl+A 全选清空输入框原有内容再输入，避免旧内容串味；关闭则直接追加（默认）。适合往已填好内容的表单里重新录入。
        </div>
      </div>

      <div className="form-group settings-auto-enhance">
        <div className="label">录制后自动 AI 补写</div>
        <Toggle on={autoEnhance} onChange={setAutoEnhance} />
        <div className="hint settings-field-hint">
          开启后，每次录制结束自动调用一次 AI 把步骤标题/描述补写成更通顺的人话（消耗一次模型调用）。当前默认关闭，避免频繁录制触发 429 频限；需要更顺手的教程说明时再打开。
        </div>
      </div>
    </div>
  );
}
