// The one account service of the page, shared by the shell, the profile page
// and the settings tab. The shell names where its error notices go.

import { invoke } from '../services/bridge';
import { authRefresh } from '../services/site';
import { useAuthStore } from '../stores/authStore';
import { createAccount, SIGN_IN_EXPIRED, type Account } from './account';
import type { NoticeAction } from './notice';

type Notify = (message: string, action?: NoticeAction) => void;

let service: Account | null = null;
let notify: Notify = () => {};

export function setAccountNotice(show: Notify) {
  notify = show;
}

export function appAccount(): Account {
  service ??= createAccount({
    invoke,
    authRefresh,
    store: {
      get: () => useAuthStore.getState(),
      setAuth: (token, user) => useAuthStore.getState().setAuth(token, user),
      clearAuth: () => useAuthStore.getState().clearAuth(),
    },
    notifyError: (message) => notify(message),
    notifyExpired: () => notify(SIGN_IN_EXPIRED, 'sign-in'),
    log: console,
  });
  return service;
}
