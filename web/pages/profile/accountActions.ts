import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { appAccount } from '../../shell/accountService';

export const SYNCED = '已同步';
export const SYNC_FAILED = '同步失败';
const STATUS_MS = 2_000;

// The "刷新用户信息" button of the profile page and the settings tab: busy
// while the refresh runs, then "已同步" or "同步失败" for two seconds. It
// never signs out.
export function useSyncAccount(onSynced?: () => void) {
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onSyncedRef = useRef(onSynced);
  onSyncedRef.current = onSynced;

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const show = (text: string) => {
    setStatus(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setStatus(''), STATUS_MS);
  };

  const sync = useCallback(async () => {
    setBusy(true);
    setStatus('');
    try {
      const outcome = await appAccount().syncAccount();
      if (outcome === 'synced') {
        onSyncedRef.current?.();
        show(SYNCED);
      } else if (outcome === 'failed') {
        show(SYNC_FAILED);
      }
    } catch {
      show(SYNC_FAILED);
    } finally {
      setBusy(false);
    }
  }, []);

  return { busy, status, sync };
}

// Both sign-outs: the account here and the native current user, then the
// recording list.
export function useSignOut() {
  const navigate = useNavigate();
  return async () => {
    await appAccount().signOut();
    navigate('/');
  };
}
