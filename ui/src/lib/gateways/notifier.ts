import type { PermissionAnswer, ShellGateway } from './shell';

const isGranted = (answer: PermissionAnswer) => answer === true || answer === 'granted';

export function createNotifier(shell: ShellGateway) {
  let granted = false;
  return {
    // Resolves with whether the notification was shown: a grant with nothing on the desktop to
    // show it counts as a refusal.
    async send(title: string, body: string): Promise<boolean> {
      if (!granted) granted = isGranted(await shell.notificationPermission());
      if (!granted) granted = isGranted(await shell.requestNotificationPermission());
      return granted && (await shell.showNotification(title, body)) === true;
    },
  };
}

export type Notifier = ReturnType<typeof createNotifier>;
