import { useEffect } from 'react';
import { errorText, invoke } from '../../services/bridge';
import { appAccount } from '../../shell/accountService';
import { useAuthStore } from '../../stores/authStore';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

// Gives the shown recording to the signed-in user: the native side learns
// the current user first, then claims the recording, which moves it only
// when it belongs to nobody. The user is named through the account's one
// sender, so a sign-out meanwhile is sent after it and not undone by it.
// `current` says whether the editor still shows this recording for this
// user once the user is named.
export async function claimRecording(
  nameUser: (userId: string) => Promise<void>,
  call: Invoke,
  recordingId: string,
  userId: string,
  current: () => boolean,
) {
  await nameUser(userId);
  if (!current()) return;
  try {
    await call('claim_recording', { recordingId, userId });
  } catch (e) {
    console.warn('[sarvik] 归属当前教程到账号失败:', errorText(e));
  }
}

export function useClaimRecording(recordingId: string) {
  const userId = useAuthStore((s) => (s.siteToken ? (s.siteUser?.id ?? '') : ''));
  useEffect(() => {
    if (!recordingId || !userId) return;
    let current = true;
    void claimRecording((id) => appAccount().syncCurrentUser(id), invoke, recordingId, userId, () => current);
    return () => {
      current = false;
    };
  }, [recordingId, userId]);
}
