import { useEffect } from 'react';
import { errorText, invoke } from '../../services/bridge';
import { useAuthStore } from '../../stores/authStore';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

// Gives the shown recording to the signed-in user: the native side learns
// the current user first, then claims the recording, which moves it only
// when it belongs to nobody. `current` says whether the editor still shows
// this recording for this user when the first call returns.
export async function claimRecording(call: Invoke, recordingId: string, userId: string, current: () => boolean) {
  try {
    await call('set_current_user', { userId });
    if (!current()) return;
    await call('claim_recording', { recordingId, userId });
  } catch (e) {
    console.warn('[sarvik] 归属当前教程到账号失败:', errorText(e));
  }
}

// While the editor shows `recordingId` and a user is signed in, and again
// whenever either changes.
export function useClaimRecording(recordingId: string) {
  const userId = useAuthStore((s) => (s.siteToken ? (s.siteUser?.id ?? '') : ''));
  useEffect(() => {
    if (!recordingId || !userId) return;
    let current = true;
    void claimRecording(invoke, recordingId, userId, () => current);
    return () => {
      current = false;
    };
  }, [recordingId, userId]);
}
