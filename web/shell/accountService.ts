// The one account service of the page, shared by the shell, the profile page
// and the settings tab. The shell names where its error notices go.

import { invoke } from '../services/bridge';
import { authRefresh } from '../services/site';
import { useAuthStore } from '../stores/authStore';
import { createAccount, type Account } from './account';

let service: Account | null = null;
let notify: (message: string) => void = () => {};

export function setAccountNotice(show: (message: string) => void) {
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
    log: console,
  });
  return service;
}
