import type { PermissionAnswer, ShellGateway } from './shell';

const isGranted = (answer: PermissionAnswer) => answer === true || answer === 'granted';

export function createNotifier(shell: ShellGateway) {
  let granted = false;
  return {
    // Resolves with whether the notification could be shown.
    async send(title: string, body: string): Promise<boolean> {
      if (!granted) granted = isGranted(await shell.notificationPermission());
      if (!granted) granted = isGranted(await shell.requestNotificationPermission());
      if (granted) await shell.showNotification(title, body);
      return granted;
    },
  };
}

export type Notifier = ReturnType<typeof createNotifier>;
