import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  createRecordingControls,
  createShortcutDebounce,
  formatElapsed,
  MicRecorder,
  MicWatchdog,
  shortcutAction,
  browserTimers,
  type Invoke,
  type RecordingView,
  type ShortcutEvent,
} from './recording';

type Handler = (args: Record<string, unknown>) => unknown;

// The native side as a table of command answers; a command without an answer
// is refused as an unbound command is. Window operations are logged in the
// same list as the commands, so their order shows.
function fakeNative(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke: Invoke = async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const h = handlers[cmd];
    if (!h) throw `command \`${cmd}\` is not available in this build`;
    return (await h(args)) as T;
  };
  return { invoke, calls, names: () => calls.map((c) => c.cmd), argsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

function storage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
  };
}

const RECORDER: Record<string, Handler> = {
  start_recording: () => 'rec-1',
  pause_recording: () => null,
  resume_recording: () => null,
  finish_recording: () => null,
  get_active_recording: () => null,
  voice_mic_start: () => 1_700_000_000_000,
  voice_mic_samples: () => 0,
  voice_mic_set_paused: () => null,
  voice_mic_stop: () => 48_000,
  voice_finish: () => null,
  voice_dbg_log: () => null,
  'window:minimize': () => null,
  'window:unminimize': () => null,
  'window:show': () => null,
  'window:setFocus': () => null,
};

function shell(over: Record<string, Handler> = {}, opts: { local?: Record<string, string>; token?: string } = {}) {
  const native = fakeNative({ ...RECORDER, ...over });
  const win = (name: string) => () => native.invoke(`window:${name}`);
  const local = storage(opts.local);
  const session = storage();
  const out = {
    native,
    local,
    session,
    alerts: [] as string[],
    notices: [] as { type: string; message: string }[],
    navigations: [] as string[],
    toggles: [] as boolean[],
    transcribing: [] as boolean[],
    errors: [] as unknown[][],
    view: null as RecordingView | null,
  };
  const controls = createRecordingControls({
    invoke: native.invoke,
    window: { minimize: win('minimize'), unminimize: win('unminimize'), show: win('show'), setFocus: win('setFocus') },
    alert: (t) => out.alerts.push(t),
    notice: (type, message) => out.notices.push({ type, message }),
    navigate: (p) => out.navigations.push(p),
    siteToken: () => opts.token ?? null,
    setVoiceTranscribing: (on) => out.transcribing.push(on),
    onChange: (v) => (out.view = v),
    dispatchVoiceToggle: (on) => out.toggles.push(on),
    local,
    session,
    log: { log: () => {}, error: (...a: unknown[]) => out.errors.push(a) },
  });
  return { ...out, controls, get: () => controls.view() };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-02T08:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('formatElapsed', () => {
  it.each([
    [0, '0:00'],
    [7, '0:07'],
    [725, '12:05'],
    [4_500, '75:00'],
  ])('%i s read %s', (s, text) => expect(formatElapsed(s)).toBe(text));
});

describe('the timer', () => {
  it('reads the clock at each tick, so 65 s without ticks show 1:05; a new start begins at 0:00', async () => {
    const s = shell();
    await s.controls.handleStartRecording();
    expect(s.get()).toMatchObject({ recording: true, elapsed: 0 });
    // A hidden page's timers stand still while the clock goes on.
    vi.setSystemTime(Date.now() + 64_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(formatElapsed(s.get().elapsed)).toBe('1:05');
    // Pausing does not stop the count.
    await s.controls.handlePauseRecording();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.get()).toMatchObject({ paused: true, elapsed: 67 });
    await s.controls.handleStopRecording();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(s.get().elapsed).toBe(67);
    await s.controls.handleStartRecording();
    expect(s.get().elapsed).toBe(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.get().elapsed).toBe(1);
  });
});

describe('global shortcuts', () => {
  it('events at 0, 200 and 400 ms pass twice; a dropped one does not move the mark; names are apart', () => {
    let t = 0;
    const pass = createShortcutDebounce(() => t);
    const seen = [0, 200, 400, 'stop@450', 650, 710].map((at) => {
      if (typeof at === 'string') {
        t = Number(at.split('@')[1]);
        return pass('shortcut-stop');
      }
      t = at;
      return pass('shortcut-pause');
    });
    expect(seen).toEqual([true, false, true, true, false, true]);
  });

  it.each<[ShortcutEvent, string | null, boolean, string | null]>([
    ['shortcut-record', null, false, 'start'],
    ['shortcut-record', 'r', false, null],
    ['shortcut-record', 'r', true, 'resume'],
    ['shortcut-pause', null, false, null],
    ['shortcut-pause', 'r', false, 'pause'],
    ['shortcut-pause', 'r', true, 'resume'],
    ['shortcut-stop', null, false, null],
    ['shortcut-stop', 'r', false, 'stop'],
    ['shortcut-stop', 'r', true, 'stop'],
  ])('%s with id %s, paused %s: %s', (event, id, paused, action) => {
    expect(shortcutAction(event, id, paused)).toBe(action);
  });

  it('a pause shortcut read right after a pause acts on the new state, not the one it was made with', async () => {
    const s = shell();
    await s.controls.onShortcut('shortcut-record');
    await s.controls.onShortcut('shortcut-pause');
    await vi.advanceTimersByTimeAsync(300);
    const resumed = s.controls.onShortcut('shortcut-pause');
    await vi.advanceTimersByTimeAsync(200);
    await resumed;
    expect(s.native.names().filter((n) => !n.startsWith('window:'))).toEqual([
      'start_recording',
      'pause_recording',
      'resume_recording',
    ]);
  });
});

describe('MicRecorder', () => {
  it('48,000 samples give 3,000 ms; a second start makes no call', async () => {
    const native = fakeNative(RECORDER);
    const mic = new MicRecorder(native.invoke);
    expect(await mic.start('rec-1')).toBe(1_700_000_000_000);
    await mic.start('rec-1');
    expect(await mic.stop()).toEqual({ chunks: [], startedAtMs: 1_700_000_000_000, sampleRate: 16_000, durationMs: 3_000 });
    expect(await mic.stop()).toMatchObject({ durationMs: 0 });
    expect(native.names()).toEqual(['voice_mic_start', 'voice_mic_stop']);
  });

  it('a failing stop counts 0 samples and says so on the console', async () => {
    const native = fakeNative({ ...RECORDER, voice_mic_stop: () => Promise.reject('device gone') });
    const errors: unknown[][] = [];
    const mic = new MicRecorder(native.invoke, { log: () => {}, error: (...a: unknown[]) => errors.push(a) });
    await mic.start('rec-1');
    expect((await mic.stop()).durationMs).toBe(0);
    expect(errors).toEqual([['[voice] mic stop failed:', 'device gone']]);
    expect(mic.isActive()).toBe(false);
  });

  it('a failing start passes on and leaves it inactive', async () => {
    const native = fakeNative({ ...RECORDER, voice_mic_start: () => Promise.reject('麦克风已在采集中') });
    const mic = new MicRecorder(native.invoke);
    await expect(mic.start('rec-1')).rejects.toBe('麦克风已在采集中');
    expect(mic.isActive()).toBe(false);
  });
});

describe('the microphone watchdog', () => {
  it.each([
    { midRecording: false, text: '[VOICE] 采集停摆：样本数 10 已 5 秒未增长（麦克风被占用或设备异常），本次录制语音将不完整' },
    { midRecording: true, text: '[VOICE] 采集停摆：样本数 10 已 5 秒未增长，本次录制语音将不完整' },
  ])('logs one line after 5 ticks without growth (mid-recording $midRecording)', async ({ midRecording, text }) => {
    // Growth resets the count; pausing skips the ticks.
    const counts = [0, 0, 0, 0, 10, 10, 10];
    const native = fakeNative({ ...RECORDER, voice_mic_samples: () => counts.shift() ?? 10 });
    const mic = new MicRecorder(native.invoke);
    await mic.start('rec-1');
    const dog = new MicWatchdog(native.invoke, browserTimers);
    dog.start(mic, midRecording);
    await vi.advanceTimersByTimeAsync(8_000);
    expect(native.argsOf('voice_dbg_log')).toEqual([]);
    await mic.pause();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(native.argsOf('voice_dbg_log')).toEqual([]);
    await mic.resume();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(native.argsOf('voice_dbg_log')).toEqual([{ message: text }]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(native.argsOf('voice_dbg_log')).toHaveLength(1);
    dog.stop();
    const asked = native.argsOf('voice_mic_samples').length;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(native.argsOf('voice_mic_samples')).toHaveLength(asked);
  });
});

describe('the voice toggle during a recording', () => {
  const voiceOn = { local: { sarvik_voice_input: '1' } };

  it('off stops the capture at once and the audio is still handed over at stop', async () => {
    const s = shell({}, voiceOn);
    await s.controls.handleStartRecording();
    expect(s.get().micActive).toBe(true);
    await s.controls.handleVoiceToggle();
    expect(s.get()).toMatchObject({ voiceEnabled: false, micActive: false });
    expect(s.native.names().filter((n) => n.startsWith('voice_mic_s'))).toEqual(['voice_mic_start', 'voice_mic_stop']);
    expect([s.local.map.get('sarvik_voice_input'), s.toggles]).toEqual(['0', [false]]);
    await s.controls.handleStopRecording();
    expect(s.native.argsOf('voice_finish')).toEqual([{ recordingId: 'rec-1' }]);
    expect(s.native.argsOf('voice_mic_stop')).toHaveLength(1);
    expect(s.transcribing).toEqual([true]);
  });

  it('on again starts a new capture, watched with the short text', async () => {
    const s = shell({}, voiceOn);
    await s.controls.handleStartRecording();
    await s.controls.handleVoiceToggle();
    await s.controls.handleVoiceToggle();
    expect(s.get()).toMatchObject({ voiceEnabled: true, micActive: true });
    expect(s.native.argsOf('voice_mic_start')).toEqual([{ recordingId: 'rec-1' }, { recordingId: 'rec-1' }]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(s.native.argsOf('voice_dbg_log')).toEqual([{ message: '[VOICE] 采集停摆：样本数 0 已 5 秒未增长，本次录制语音将不完整' }]);
    expect(s.toggles).toEqual([false, true]);
  });

  it('a failed start switches voice off, stores "0" and sends enabled false', async () => {
    const s = shell({ voice_mic_start: () => Promise.reject('麦克风已在采集中') });
    await s.controls.handleStartRecording();
    await s.controls.handleVoiceToggle();
    expect(s.get()).toMatchObject({ recording: true, voiceEnabled: false, micActive: false });
    expect([s.local.map.get('sarvik_voice_input'), s.toggles]).toEqual(['0', [true, false]]);
    expect(s.notices).toEqual([{ type: 'error', message: '麦克风开启失败：麦克风已在采集中，本次录制将以无语音方式继续' }]);
    expect(s.errors[0][0]).toBe('[voice] mid-recording start failed:');
  });

  it('without a recording it only flips and stores the flag', async () => {
    const s = shell();
    await s.controls.handleVoiceToggle();
    expect([s.get().voiceEnabled, s.local.map.get('sarvik_voice_input'), s.native.names()]).toEqual([true, '1', []]);
  });
});

describe('starting', () => {
  it.each<{ local: Record<string, string>; sent: unknown }>([
    { local: {}, sent: { recordSelf: false, targetWindow: null } },
    { local: { sarvik_record_self: '1', sarvik_record_target: '1', sarvik_record_target_process: '' }, sent: { recordSelf: true, targetWindow: null } },
    { local: { sarvik_record_target: '0', sarvik_record_target_process: 'code' }, sent: { recordSelf: false, targetWindow: null } },
    { local: { sarvik_record_target: '1', sarvik_record_target_process: 'code' }, sent: { recordSelf: false, targetWindow: 'code' } },
  ])('keys $local send $sent', async ({ local, sent }) => {
    const s = shell({}, { local });
    await s.controls.handleStartRecording();
    expect(s.native.argsOf('start_recording')).toEqual([sent]);
  });

  it('a refused start alerts its message and leaves the shell idle with the window as it was', async () => {
    const s = shell({ start_recording: () => Promise.reject('Cannot start recording from state Completed') });
    await s.controls.handleStartRecording();
    expect(s.alerts).toEqual(['开始录制失败: Cannot start recording from state Completed']);
    expect(s.get().recording).toBe(false);
    expect(s.native.names()).toEqual(['start_recording']);
  });

  it('a start while another is awaited does nothing, so the microphone opens once', async () => {
    let answer: (id: string) => void = () => {};
    const s = shell({ start_recording: () => new Promise((r) => (answer = r)) }, { local: { sarvik_voice_input: '1' } });
    const first = s.controls.handleStartRecording();
    await s.controls.handleStartRecording();
    await s.controls.onShortcut('shortcut-record');
    answer('rec-1');
    await first;
    expect(s.native.names()).toEqual(['start_recording', 'voice_mic_start', 'window:minimize']);
  });

  const micFailed = { type: 'error', message: '麦克风开启失败：设备不存在，本次录制将以无语音方式继续' };

  it('a refusing microphone: the recording goes on, the notice shows, the window minimizes after it and the desktop tells it', async () => {
    const s = shell(
      { voice_mic_start: () => Promise.reject('设备不存在'), 'plugin:notification|notify': () => null },
      { local: { sarvik_voice_input: '1' } },
    );
    await s.controls.handleStartRecording();
    expect(s.native.names()).toEqual(['start_recording', 'voice_mic_start', 'window:minimize', 'plugin:notification|notify']);
    expect(s.native.argsOf('plugin:notification|notify')).toEqual([{ options: { title: 'Sarvik', body: micFailed.message } }]);
    expect(s.notices).toEqual([micFailed]);
    expect(s.get()).toMatchObject({ recording: true, voiceEnabled: true, micActive: false });
  });

  it.each([
    { name: 'the window gets the focus', back: (s: ReturnType<typeof shell>) => s.controls.onFocusChanged(true) },
    { name: 'pause restores the window', back: (s: ReturnType<typeof shell>) => s.controls.handlePauseRecording() },
    { name: 'stop restores the window', back: (s: ReturnType<typeof shell>) => s.controls.handleStopRecording() },
  ])('the microphone notice shows again, once, when $name', async ({ back }) => {
    const s = shell(
      { voice_mic_start: () => Promise.reject('设备不存在'), 'plugin:notification|notify': () => null },
      { local: { sarvik_voice_input: '1' } },
    );
    await s.controls.handleStartRecording();
    await s.controls.onFocusChanged(false);
    expect(s.notices).toEqual([micFailed]);
    await back(s);
    await s.controls.onFocusChanged(true);
    expect(s.notices).toEqual([micFailed, micFailed]);
  });

  it('a window that did not minimize gets no desktop notification: the page shows the notice', async () => {
    const s = shell(
      { voice_mic_start: () => Promise.reject('设备不存在'), 'window:minimize': () => Promise.reject('no window') },
      { local: { sarvik_voice_input: '1' } },
    );
    await s.controls.handleStartRecording();
    await s.controls.onFocusChanged(true);
    expect(s.native.names()).not.toContain('plugin:notification|notify');
    expect(s.notices).toEqual([micFailed]);
  });

  it('a stop while the microphone starts: the capture ends and the window is not minimized afterwards', async () => {
    let micUp: (t: number) => void = () => {};
    const s = shell({ voice_mic_start: () => new Promise((r) => (micUp = r)) }, { local: { sarvik_voice_input: '1' } });
    const start = s.controls.handleStartRecording();
    await vi.advanceTimersByTimeAsync(0);
    await s.controls.handleStopRecording();
    micUp(1);
    await start;
    const names = s.native.names();
    expect(names.slice(names.indexOf('finish_recording'))).toEqual([
      'finish_recording',
      'window:unminimize',
      'window:show',
      'window:setFocus',
      'voice_mic_stop',
    ]);
    expect(s.get().micActive).toBe(false);
  });
});

describe('pausing and resuming', () => {
  it('pause restores the window; resume minimizes it 200 ms later', async () => {
    const s = shell();
    await s.controls.handleStartRecording();
    await s.controls.handlePauseRecording();
    expect(s.native.names().slice(-4)).toEqual(['pause_recording', 'window:unminimize', 'window:show', 'window:setFocus']);
    const resumed = s.controls.handleResumeRecording();
    await vi.advanceTimersByTimeAsync(199);
    expect(s.get().paused).toBe(false);
    expect(s.native.names().at(-1)).toBe('resume_recording');
    await vi.advanceTimersByTimeAsync(1);
    await resumed;
    expect(s.native.names().at(-1)).toBe('window:minimize');
  });

  it('a refused resume alerts and stays paused', async () => {
    const s = shell({ resume_recording: () => Promise.reject('Cannot resume recording from state Recording') });
    await s.controls.handleStartRecording();
    await s.controls.handlePauseRecording();
    await s.controls.handleResumeRecording();
    expect(s.alerts).toEqual(['恢复录制失败: Cannot resume recording from state Recording']);
    expect(s.get().paused).toBe(true);
  });
});

describe('stopping', () => {
  it('a refused finish alerts, releases the microphone and keeps the recording; STOP then works', async () => {
    let refuse = true;
    const s = shell(
      { finish_recording: () => (refuse ? Promise.reject(new Error('database is locked')) : null) },
      { local: { sarvik_voice_input: '1' } },
    );
    await s.controls.handleStartRecording();
    await s.controls.handleStopRecording();
    expect(s.alerts).toEqual(['停止录制失败: database is locked']);
    expect(s.get()).toMatchObject({ recording: true, micActive: false });
    expect(s.native.names().at(-1)).toBe('voice_mic_stop');
    refuse = false;
    await s.controls.handleStopRecording();
    expect(s.navigations).toEqual(['/editor/rec-1']);
    // The released capture is not handed over.
    expect(s.native.argsOf('voice_finish')).toEqual([]);
    expect(s.get().recording).toBe(false);
  });

  it.each([
    { active: null, alerts: ['录制状态异常，正在尝试恢复...', '无法恢复录制状态，请重启应用后重试'], finished: [] },
    { active: { id: 'rec-9', is_paused: true }, alerts: ['录制状态异常，正在尝试恢复...'], finished: [{ id: 'rec-9' }] },
  ])('without a current id it asks the native side ($active)', async ({ active, alerts, finished }) => {
    const s = shell({ get_active_recording: () => active });
    await s.controls.handleStopRecording();
    expect(s.alerts).toEqual(alerts);
    expect(s.native.argsOf('finish_recording')).toEqual(finished);
    expect(s.navigations).toEqual(finished.map((f) => `/editor/${f.id}`));
  });

  it.each([
    { token: undefined, prompt: '1' },
    { token: 'tok', prompt: undefined },
  ])('the login prompt after a stop with token $token is $prompt', async ({ token, prompt }) => {
    const s = shell({}, { token });
    s.session.setItem('sarvik_show_login_prompt', 'old');
    await s.controls.handleStartRecording();
    await s.controls.handleStopRecording();
    expect(s.session.map.get('sarvik_show_login_prompt')).toBe(prompt);
  });

  it('a failed hand-over shows the notice and clears the transcribing flag', async () => {
    const s = shell({ voice_finish: () => Promise.reject('没有可转写的语音数据（本次录制未开启语音输入）') }, { local: { sarvik_voice_input: '1' } });
    await s.controls.handleStartRecording();
    await s.controls.handleStopRecording();
    expect(s.transcribing).toEqual([true, false]);
    expect(s.notices).toEqual([{ type: 'error', message: '语音转写失败: 没有可转写的语音数据（本次录制未开启语音输入）' }]);
    expect(s.navigations).toEqual(['/editor/rec-1']);
  });
});

describe('window focus', () => {
  it('follows a recording the native side runs; "none" changes nothing', async () => {
    let active: unknown = { id: 'rec-5', is_paused: true };
    const s = shell({ get_active_recording: () => active });
    await s.controls.onFocusChanged(false);
    expect(s.native.names()).toEqual([]);
    await s.controls.onFocusChanged(true);
    expect([s.controls.currentId(), s.get().recording, s.get().paused]).toEqual(['rec-5', true, true]);
    active = null;
    await s.controls.onFocusChanged(true);
    expect([s.controls.currentId(), s.get().recording]).toEqual(['rec-5', true]);
  });
});
