// The recording controls of the shell: start, pause, resume and stop through
// the recorder's commands, the title-bar timer, the microphone narration and
// its hand-over for transcription, the global shortcuts and the recovery of a
// recording the native side still runs. Everything here runs on the page's
// one script thread; command replies, events and timers arrive as separate
// turns, so handlers read the held id and paused flag, never a copy made when
// they were created.

import { errorText } from '../services/bridge';
import type { NoticeType } from './notice';

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export const SAMPLE_RATE = 16_000;
export const TICK_MS = 1_000;
export const SHORTCUT_DEBOUNCE_MS = 300;
export const RESUME_MINIMIZE_DELAY_MS = 200;
const STALL_TICKS = 5;

export const VOICE_INPUT_KEY = 'sarvik_voice_input';
export const RECORD_SELF_KEY = 'sarvik_record_self';
export const RECORD_TARGET_KEY = 'sarvik_record_target';
export const RECORD_TARGET_PROCESS_KEY = 'sarvik_record_target_process';
export const LOGIN_PROMPT_KEY = 'sarvik_show_login_prompt';
// The title of the desktop notifications the shell sends.
export const NOTIFICATION_TITLE = 'Sarvik';

// Sent on the window after the voice-input flag changed; the settings page
// sends it too, and both sides only follow it.
export const VOICE_TOGGLE_EVENT = 'sarvik:voice-toggle';
export interface VoiceToggleDetail {
  enabled: boolean;
}

export function dispatchVoiceToggle(enabled: boolean) {
  window.dispatchEvent(new CustomEvent<VoiceToggleDetail>(VOICE_TOGGLE_EVENT, { detail: { enabled } }));
}

export const SHORTCUT_EVENTS = ['shortcut-record', 'shortcut-pause', 'shortcut-stop'] as const;
export type ShortcutEvent = (typeof SHORTCUT_EVENTS)[number];

// Whole minutes, unpadded and unbounded, and two-digit seconds.
export function formatElapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The text of a failure in a blocking alert: the error's message when it has
// one, else the error itself.
export function alertText(error: unknown): string {
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(error);
}

export type ShortcutAction = 'start' | 'pause' | 'resume' | 'stop' | null;

export function shortcutAction(event: ShortcutEvent, id: string | null, paused: boolean): ShortcutAction {
  switch (event) {
    case 'shortcut-record':
      if (id === null) return 'start';
      return paused ? 'resume' : null;
    case 'shortcut-pause':
      if (id === null) return null;
      return paused ? 'resume' : 'pause';
    case 'shortcut-stop':
      return id === null ? null : 'stop';
  }
}

// Per event name: an event within the window of the last accepted one of the
// same name is dropped, and a dropped event does not move that mark.
export function createShortcutDebounce(now: () => number, windowMs = SHORTCUT_DEBOUNCE_MS) {
  const accepted = new Map<string, number>();
  return (name: string): boolean => {
    const t = now();
    const last = accepted.get(name);
    if (last !== undefined && t - last < windowMs) return false;
    accepted.set(name, t);
    return true;
  };
}

export interface Timers {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
}

export const browserTimers: Timers = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
};

export interface MicCapture {
  chunks: Uint8Array[];
  startedAtMs: number;
  sampleRate: number;
  durationMs: number;
}

type Log = Pick<Console, 'log' | 'error'>;

// One microphone capture, driven through the native voice commands.
export class MicRecorder {
  private active = false;
  private pausedFlag = false;
  private startedAtMs = 0;

  constructor(
    private readonly invoke: Invoke,
    private readonly log: Log = console,
  ) {}

  isActive() {
    return this.active;
  }

  isPaused() {
    return this.pausedFlag;
  }

  // A failure passes to the caller and leaves the recorder inactive.
  async start(recordingId: string): Promise<number> {
    if (this.active) return this.startedAtMs;
    const startedAt = await this.invoke<number>('voice_mic_start', { recordingId });
    this.startedAtMs = Number(startedAt) || 0;
    this.active = true;
    this.pausedFlag = false;
    return this.startedAtMs;
  }

  pause(): Promise<void> {
    this.pausedFlag = true;
    return this.invoke('voice_mic_set_paused', { paused: true }).then(
      () => {},
      () => {},
    );
  }

  resume(): Promise<void> {
    this.pausedFlag = false;
    return this.invoke('voice_mic_set_paused', { paused: false }).then(
      () => {},
      () => {},
    );
  }

  async samples(): Promise<number> {
    try {
      const n = await this.invoke<number>('voice_mic_samples');
      return typeof n === 'number' && Number.isFinite(n) ? n : 0;
    } catch {
      return 0;
    }
  }

  async stop(): Promise<MicCapture> {
    const capture = (durationMs: number): MicCapture => ({
      chunks: [],
      startedAtMs: this.startedAtMs,
      sampleRate: SAMPLE_RATE,
      durationMs,
    });
    if (!this.active) return capture(0);
    this.active = false;
    this.pausedFlag = false;
    let samples = 0;
    try {
      const n = await this.invoke<number>('voice_mic_stop');
      samples = typeof n === 'number' && Number.isFinite(n) ? n : 0;
    } catch (e) {
      this.log.error('[voice] mic stop failed:', e);
    }
    return capture(Math.round((samples * 1000) / SAMPLE_RATE));
  }
}

export function stallMessage(count: number, midRecording: boolean): string {
  return midRecording
    ? `[VOICE] 采集停摆：样本数 ${count} 已 5 秒未增长，本次录制语音将不完整`
    : `[VOICE] 采集停摆：样本数 ${count} 已 5 秒未增长（麦克风被占用或设备异常），本次录制语音将不完整`;
}

// Asks a live capture for its sample count every tick and writes one line to
// the debug log when the count has not grown for five ticks in a row.
export class MicWatchdog {
  private timer: unknown = null;

  constructor(
    private readonly invoke: Invoke,
    private readonly timers: Timers,
  ) {}

  start(recorder: MicRecorder, midRecording: boolean) {
    this.stop();
    const record = { last: 0, ticks: 0, logged: false };
    const timer = this.timers.setInterval(() => {
      if (recorder.isPaused()) return;
      void recorder.samples().then((count) => {
        // A reply that comes after the watchdog ended belongs to no capture.
        if (this.timer !== timer) return;
        if (count !== record.last) {
          record.last = count;
          record.ticks = 0;
          return;
        }
        record.ticks++;
        if (record.ticks >= STALL_TICKS && !record.logged) {
          record.logged = true;
          this.invoke('voice_dbg_log', { message: stallMessage(count, midRecording) }).catch(() => {});
        }
      });
    }, TICK_MS);
    this.timer = timer;
  }

  stop() {
    if (this.timer !== null) this.timers.clearInterval(this.timer);
    this.timer = null;
  }
}

export interface RecordingView {
  recording: boolean;
  paused: boolean;
  elapsed: number;
  voiceEnabled: boolean;
  micActive: boolean;
}

export interface WindowOps {
  minimize(): Promise<unknown>;
  unminimize(): Promise<unknown>;
  show(): Promise<unknown>;
  setFocus(): Promise<unknown>;
}

export interface RecordingDeps {
  invoke: Invoke;
  window: WindowOps;
  alert(text: string): void;
  notice(type: NoticeType, message: string): void;
  navigate(path: string): unknown;
  siteToken(): string | null | undefined;
  setVoiceTranscribing(on: boolean): void;
  onChange(view: RecordingView): void;
  dispatchVoiceToggle(enabled: boolean): void;
  local: Pick<Storage, 'getItem' | 'setItem'>;
  session: Pick<Storage, 'setItem' | 'removeItem'>;
  timers?: Timers;
  log?: Log;
}

export function initialRecordingView(local: Pick<Storage, 'getItem'>): RecordingView {
  return { recording: false, paused: false, elapsed: 0, voiceEnabled: local.getItem(VOICE_INPUT_KEY) === '1', micActive: false };
}

interface ActiveRecording {
  id: string;
  is_paused: boolean;
}

function activeRecording(reply: unknown): ActiveRecording | null {
  if (!reply || typeof reply !== 'object') return null;
  const r = reply as Partial<ActiveRecording>;
  return typeof r.id === 'string' && r.id !== '' ? { id: r.id, is_paused: r.is_paused === true } : null;
}

export type RecordingControls = ReturnType<typeof createRecordingControls>;

export function createRecordingControls(deps: RecordingDeps) {
  const timers = deps.timers ?? browserTimers;
  const log = deps.log ?? console;
  const { invoke } = deps;
  const win = deps.window;

  // The held values every handler reads; each is written before the view.
  let currentId: string | null = null;
  let pausedMirror = false;
  let starting = false;
  let micRecorder: MicRecorder | null = null;
  const watchdog = new MicWatchdog(invoke, timers);
  const view = initialRecordingView(deps.local);

  // The timer reads the clock at every tick: a hidden page's timers are
  // throttled, and the window stays minimized for the whole recording.
  let tick: unknown = null;
  let onAt = 0;
  let elapsedAtOn = 0;

  const publish = () => deps.onChange({ ...view });

  const setRecording = (on: boolean) => {
    if (on && tick === null) {
      onAt = timers.now();
      elapsedAtOn = view.elapsed;
      tick = timers.setInterval(() => {
        view.elapsed = elapsedAtOn + Math.floor((timers.now() - onAt) / 1000);
        publish();
      }, TICK_MS);
    } else if (!on && tick !== null) {
      timers.clearInterval(tick);
      tick = null;
    }
    view.recording = on;
  };

  const follow = (active: ActiveRecording) => {
    currentId = active.id;
    pausedMirror = active.is_paused;
    setRecording(true);
    view.paused = active.is_paused;
    publish();
  };

  const setMicActive = (on: boolean) => {
    view.micActive = on;
    publish();
  };

  const setVoiceEnabled = (on: boolean) => {
    view.voiceEnabled = on;
    deps.local.setItem(VOICE_INPUT_KEY, on ? '1' : '0');
    deps.dispatchVoiceToggle(on);
    publish();
  };

  // A failure told while the window is minimized for the recording: shown
  // again when the window comes back, since nobody saw it in the page.
  let unseenNotice: string | null = null;

  const micFailedNotice = (e: unknown) => {
    const message = `麦克风开启失败：${errorText(e)}，本次录制将以无语音方式继续`;
    deps.notice('error', message);
    return message;
  };

  const showUnseenNotice = () => {
    if (unseenNotice === null) return;
    deps.notice('error', unseenNotice);
    unseenNotice = null;
  };

  // A capture whose start was awaited: the recording may have ended, or
  // voice been switched off, in the meantime.
  async function adoptCapture(recorder: MicRecorder, id: string, midRecording: boolean) {
    if (currentId !== id) {
      await recorder.stop();
      return;
    }
    micRecorder = recorder;
    if (!view.voiceEnabled) {
      // Kept, so that the audio taken so far is still handed over.
      await recorder.stop();
      return;
    }
    // A pause that came meanwhile found no capture to tell.
    if (pausedMirror) void recorder.pause();
    setMicActive(true);
    watchdog.start(recorder, midRecording);
  }

  // The failure's text when the microphone did not start.
  async function startMicForRecording(id: string): Promise<string | null> {
    if (!view.voiceEnabled || micRecorder) return null;
    const recorder = new MicRecorder(invoke, log);
    try {
      await recorder.start(id);
    } catch (e) {
      log.error('[voice] start failed:', e);
      return micFailedNotice(e);
    }
    await adoptCapture(recorder, id, false);
    return null;
  }

  async function finishVoiceForRecording(id: string) {
    watchdog.stop();
    const recorder = micRecorder;
    micRecorder = null;
    setMicActive(false);
    if (!recorder) return;
    try {
      await recorder.stop();
      deps.setVoiceTranscribing(true);
      await invoke('voice_finish', { recordingId: id });
    } catch (e) {
      log.error('[voice] finish failed:', e);
      deps.setVoiceTranscribing(false);
      deps.notice('error', `语音转写失败: ${errorText(e)}`);
    }
  }

  async function handleStartRecording() {
    // A second start while one is awaited would open the microphone twice.
    if (starting) return;
    starting = true;
    try {
      const targetProcess = deps.local.getItem(RECORD_TARGET_PROCESS_KEY) ?? '';
      const recordSelf = deps.local.getItem(RECORD_SELF_KEY) === '1';
      const targetWindow = deps.local.getItem(RECORD_TARGET_KEY) === '1' && targetProcess !== '' ? targetProcess : null;
      let id: string;
      try {
        id = await invoke<string>('start_recording', { recordSelf, targetWindow });
      } catch (e) {
        log.error('Failed to start recording:', e);
        deps.alert(`开始录制失败: ${alertText(e)}`);
        return;
      }
      log.log('Recording started:', id);
      currentId = id;
      pausedMirror = false;
      view.elapsed = 0;
      setRecording(true);
      view.paused = false;
      publish();
      const micFailure = await startMicForRecording(id);
      // A stop while the microphone was starting has restored the window.
      if (currentId !== id) return;
      const minimized = await win.minimize().then(
        () => true,
        (e) => {
          log.error('minimize on start failed:', e);
          return false;
        },
      );
      if (minimized && micFailure !== null) {
        unseenNotice = micFailure;
        invoke('plugin:notification|notify', { options: { title: NOTIFICATION_TITLE, body: micFailure } }).catch((e) =>
          log.error('notification failed:', e),
        );
      }
    } finally {
      starting = false;
    }
  }

  async function handlePauseRecording() {
    const id = currentId;
    if (id === null) return;
    try {
      await invoke('pause_recording', { id });
      pausedMirror = true;
      view.paused = true;
      publish();
      void micRecorder?.pause();
      await win.unminimize();
      await win.show();
      await win.setFocus();
      showUnseenNotice();
    } catch (e) {
      log.error('Failed to pause recording:', e);
    }
  }

  async function handleResumeRecording() {
    const id = currentId;
    if (id === null) return;
    try {
      await invoke('resume_recording', { id });
    } catch (e) {
      deps.alert(`恢复录制失败: ${alertText(e)}`);
      return;
    }
    log.log(`[resume] invoke succeeded, id=${id}`);
    pausedMirror = false;
    view.paused = false;
    publish();
    void micRecorder?.resume();
    await new Promise<void>((resolve) => timers.setTimeout(resolve, RESUME_MINIMIZE_DELAY_MS));
    await win.minimize().catch((e) => log.error('minimize on resume failed:', e));
  }

  async function handleStopRecording() {
    if (currentId === null) {
      deps.alert('录制状态异常，正在尝试恢复...');
      try {
        const active = activeRecording(await invoke('get_active_recording'));
        if (active) follow(active);
      } catch (e) {
        log.error('Recovery attempt failed:', e);
      }
      if (currentId === null) {
        deps.alert('无法恢复录制状态，请重启应用后重试');
        return;
      }
    }
    const id: string = currentId;
    try {
      await invoke('finish_recording', { id });
    } catch (e) {
      deps.alert(`停止录制失败: ${alertText(e)}`);
      const recorder = micRecorder;
      micRecorder = null;
      watchdog.stop();
      setMicActive(false);
      await recorder?.stop().catch(() => {});
      return;
    }
    currentId = null;
    pausedMirror = false;
    setRecording(false);
    view.paused = false;
    publish();
    await finishVoiceForRecording(id);
    if (deps.siteToken()) deps.session.removeItem(LOGIN_PROMPT_KEY);
    else deps.session.setItem(LOGIN_PROMPT_KEY, '1');
    try {
      await win.unminimize();
      await win.show();
      await win.setFocus();
    } catch (e) {
      log.error('Window restore failed (non-fatal):', e);
    }
    showUnseenNotice();
    try {
      await deps.navigate(`/editor/${id}`);
    } catch (e) {
      deps.alert(`跳转编辑页面失败: ${alertText(e)}`);
    }
  }

  async function handleVoiceToggle() {
    const enabled = !view.voiceEnabled;
    setVoiceEnabled(enabled);
    const id = currentId;
    if (id === null) return;
    if (!enabled) {
      // The stopped recorder stays, so the audio taken until now is still
      // handed over for transcription when the recording stops.
      if (micRecorder?.isActive()) {
        watchdog.stop();
        setMicActive(false);
        await micRecorder.stop();
      }
      return;
    }
    if (micRecorder?.isActive()) return;
    const recorder = new MicRecorder(invoke, log);
    try {
      await recorder.start(id);
    } catch (e) {
      log.error('[voice] mid-recording start failed:', e);
      setVoiceEnabled(false);
      micFailedNotice(e);
      return;
    }
    await adoptCapture(recorder, id, true);
  }

  const debounce = createShortcutDebounce(() => timers.now());

  function onShortcut(event: ShortcutEvent) {
    if (!debounce(event)) return;
    switch (shortcutAction(event, currentId, pausedMirror)) {
      case 'start':
        return handleStartRecording();
      case 'pause':
        return handlePauseRecording();
      case 'resume':
        return handleResumeRecording();
      case 'stop':
        return handleStopRecording();
      default:
        return undefined;
    }
  }

  // Each focus asks the native side, which knows whether a recording runs
  // (a reload of the page, a start from elsewhere); "none" changes nothing.
  async function onFocusChanged(focused: boolean) {
    if (!focused) return;
    showUnseenNotice();
    try {
      const active = activeRecording(await invoke('get_active_recording'));
      if (active) follow(active);
    } catch (e) {
      log.error('get_active_recording:', e);
    }
  }

  // The settings page changed the flag: follow it, nothing more.
  function onVoiceToggleEvent(enabled: boolean) {
    if (view.voiceEnabled === enabled) return;
    view.voiceEnabled = enabled;
    publish();
  }

  function dispose() {
    watchdog.stop();
    if (tick !== null) timers.clearInterval(tick);
    tick = null;
    const recorder = micRecorder;
    micRecorder = null;
    if (recorder?.isActive()) void recorder.stop().catch(() => {});
  }

  return {
    view: (): RecordingView => ({ ...view }),
    currentId: () => currentId,
    handleStartRecording,
    handlePauseRecording,
    handleResumeRecording,
    handleStopRecording,
    handleVoiceToggle,
    onShortcut,
    onFocusChanged,
    onVoiceToggleEvent,
    dispose,
  };
}
