import { useCallback, useEffect, useRef, useState } from 'react';
import { Route, Routes, useLocation, useNavigate } from 'react-router';
import { DashboardPage } from '../pages/dashboard/DashboardPage';
import { EditorPage } from '../pages/editor/EditorPage';
import { ProfilePage } from '../pages/profile/ProfilePage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { appWindow, endWhenUnmounted, invoke, listenWhileMounted, WINDOW_RESIZED, type UnlistenFn } from '../services/bridge';
import { cacheAvatar } from '../services/avatarCache';
import { useAuthStore } from '../stores/authStore';
import { currentUserWatcher, DEEP_LINK_EVENT, FIRST_SYNC_MS, POLL_MS, type DeepLinkAuth } from './account';
import { appAccount, setAccountNotice } from './accountService';
import { useUiStore } from '../stores/uiStore';
import { createJobCardList, JOB_DONE_EVENT, VOICE_DONE_EVENT, voiceDoneNotice, type JobCard, type JobCardList, type JobDonePayload, type VoiceDonePayload } from './jobCards';
import { JobCards } from './JobCards';
import { createNoticeSlot, type Notice, type NoticeSlot, type NoticeAction, type NoticeType } from './notice';
import {
  createRecordingControls,
  dispatchVoiceToggle,
  initialRecordingView,
  SHORTCUT_EVENTS,
  VOICE_TOGGLE_EVENT,
  type RecordingControls,
  type RecordingView,
  type VoiceToggleDetail,
} from './recording';
import { ShellNotice } from './ShellNotice';
import { StatusBar } from './StatusBar';
import { TitleBar } from './TitleBar';
import { TooltipLayer } from './TooltipLayer';
import { applyZoom } from './zoom';

export function isEditorRoute(pathname: string): boolean {
  return pathname.startsWith('/editor/');
}

// The account for as long as the shell lives: the pending sign-in at start,
// the link event, the 2-second poll, the native current user (800 ms after
// start, then on every change of token or user) and the refresh at start
// and on focus. Returns what ends it all.
function startAccount(showShellToast: (type: NoticeType, message: string, action?: NoticeAction) => void): UnlistenFn {
  const account = appAccount();
  setAccountNotice((message, action) => showShellToast('error', message, action));
  const ends: UnlistenFn[] = [];
  void account.takePending(false);
  ends.push(listenWhileMounted<DeepLinkAuth>(DEEP_LINK_EVENT, (link) => void account.takeSignIn(link)));
  const poll = setInterval(() => void account.takePending(true), POLL_MS);
  ends.push(() => clearInterval(poll));
  const first = setTimeout(() => {
    const { siteToken, siteUser } = useAuthStore.getState();
    if (siteToken && siteUser?.id) void account.syncCurrentUser(siteUser.id);
  }, FIRST_SYNC_MS);
  ends.push(() => clearTimeout(first));
  const watch = currentUserWatcher(useAuthStore.getState(), (id) => void account.syncCurrentUser(id));
  ends.push(useAuthStore.subscribe(watch));
  void account.refreshAccount();
  ends.push(endWhenUnmounted(appWindow.onFocusChanged((focused) => focused && void account.refreshAccount())));
  return () => {
    for (const end of ends) end();
    setAccountNotice(() => {});
  };
}

// The frame that stays mounted on every route; navigation swaps only the page
// in the body.
export function AppShell() {
  const navigate = useNavigate();
  const location = useLocation();
  const editorRoute = isEditorRoute(location.pathname);

  const siteUser = useAuthStore((s) => s.siteUser);
  const siteToken = useAuthStore((s) => s.siteToken);
  const loggedIn = !!siteUser && !!siteToken;

  const [darkMode, setDarkMode] = useState(false);
  const [maximized, setMaximized] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [rec, setRec] = useState<RecordingView>(() => initialRecordingView(localStorage));
  const { recording, paused } = rec;
  const [voiceTranscribing, setVoiceTranscribing] = useState(false);
  const [jobCards, setJobCards] = useState<readonly JobCard[]>([]);

  const noticeSlot = useRef<NoticeSlot | null>(null);
  noticeSlot.current ??= createNoticeSlot(setNotice);
  const cardList = useRef<JobCardList | null>(null);
  cardList.current ??= createJobCardList(setJobCards);

  const showShellToast = useCallback((type: NoticeType, message: string, action?: NoticeAction) => {
    noticeSlot.current?.show(type, message, action);
  }, []);

  // The controls live for one mounting of the shell; the page's handlers
  // reach them through this ref, and the navigation and token through theirs.
  const controls = useRef<RecordingControls | null>(null);
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const siteTokenRef = useRef(siteToken);
  siteTokenRef.current = siteToken;
  const recHandlers = useRef({
    onStart: () => void controls.current?.handleStartRecording(),
    onPause: () => void controls.current?.handlePauseRecording(),
    onResume: () => void controls.current?.handleResumeRecording(),
    onStop: () => void controls.current?.handleStopRecording(),
    onVoiceToggle: () => void controls.current?.handleVoiceToggle(),
  }).current;

  const refreshMaximized = useCallback(() => {
    appWindow.isMaximized().then(
      (value) => setMaximized(value === true),
      () => {},
    );
  }, []);

  // The listeners start in a fixed order, and all of them end on unmount.
  useEffect(() => {
    const ends: UnlistenFn[] = [];
    applyZoom();

    ends.push(
      listenWhileMounted<JobDonePayload>(JOB_DONE_EVENT, (payload) => {
        cardList.current?.add(payload);
        if (payload.op === 'ai_simplify') useUiStore.getState().setSimplifyingId(null);
      }),
    );

    refreshMaximized();
    ends.push(listenWhileMounted(WINDOW_RESIZED, refreshMaximized));

    const rc = createRecordingControls({
      invoke,
      window: appWindow,
      alert: (text) => window.alert(text),
      notice: showShellToast,
      navigate: (path) => navigateRef.current(path),
      siteToken: () => siteTokenRef.current,
      setVoiceTranscribing,
      onChange: setRec,
      dispatchVoiceToggle,
      local: localStorage,
      session: sessionStorage,
    });
    controls.current = rc;
    ends.push(endWhenUnmounted(appWindow.onFocusChanged((focused) => void rc.onFocusChanged(focused))));
    ends.push(() => {
      rc.dispose();
      if (controls.current === rc) controls.current = null;
    });

    ends.push(
      listenWhileMounted<VoiceDonePayload>(VOICE_DONE_EVENT, (payload) => {
        setVoiceTranscribing(false);
        const n = voiceDoneNotice(payload);
        showShellToast(n.type, n.message);
      }),
    );

    const onVoiceToggle = (e: Event) => rc.onVoiceToggleEvent((e as CustomEvent<VoiceToggleDetail>).detail?.enabled === true);
    window.addEventListener(VOICE_TOGGLE_EVENT, onVoiceToggle);
    ends.push(() => window.removeEventListener(VOICE_TOGGLE_EVENT, onVoiceToggle));
    for (const name of SHORTCUT_EVENTS) ends.push(listenWhileMounted(name, () => void rc.onShortcut(name)));

    ends.push(startAccount(showShellToast));

    const cards = cardList.current;
    const slot = noticeSlot.current;
    return () => {
      for (const end of ends) end();
      cards?.dispose();
      slot?.dispose();
    };
  }, [refreshMaximized, showShellToast]);

  const userId = siteUser?.id ?? '';
  const avatarFile = siteUser?.avatar ?? '';
  useEffect(() => {
    if (siteToken && userId && avatarFile) cacheAvatar(userId, avatarFile);
  }, [siteToken, userId, avatarFile]);

  // A toggle resizes the window; asking again at once keeps the icon right
  // where the host reports no resize.
  const onToggleMaximize = () => {
    appWindow.toggleMaximize().then(refreshMaximized, () => {});
  };

  return (
    <div className={`app-layout${darkMode ? ' dark' : ''}`}>
      <TitleBar
        editorRoute={editorRoute}
        rec={rec}
        recHandlers={recHandlers}
        maximized={maximized}
        siteUser={siteUser}
        loggedIn={loggedIn}
        onOpenSettings={() => navigate('/settings')}
        onOpenProfile={() => navigate('/profile')}
        onToggleMaximize={onToggleMaximize}
        onMaximizeToggled={refreshMaximized}
      />
      <main className="app-body body">
        <Routes>
          <Route
            path="/"
            element={
              <DashboardPage
                onEdit={(id) => navigate(`/editor/${id}`)}
                onStartRecording={recHandlers.onStart}
                onPauseRecording={recHandlers.onPause}
                onResumeRecording={recHandlers.onResume}
                onStopRecording={recHandlers.onStop}
                recording={recording}
                isPaused={paused}
                locationKey={location.key}
              />
            }
          />
          <Route
            path="/settings"
            element={<SettingsPage darkMode={darkMode} onToggleDark={() => setDarkMode((d) => !d)} />}
          />
          <Route path="/profile" element={<ProfilePage />} />
          <Route
            path="/editor/:id"
            element={<EditorPage siteToken={siteToken} siteUser={siteUser} voiceTranscribing={voiceTranscribing} />}
          />
        </Routes>
      </main>
      <StatusBar recording={recording} voiceTranscribing={voiceTranscribing} />
      <ShellNotice notice={notice} onClose={() => noticeSlot.current?.clear()} />
      <JobCards
        cards={jobCards}
        onClose={(id) => cardList.current?.remove(id)}
        onOpen={(recordingId) => navigate(`/editor/${recordingId}`)}
      />
      <TooltipLayer />
    </div>
  );
}
