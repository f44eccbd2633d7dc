import type { ShellGateway } from './shell';

export function createAboutGateway(shell: ShellGateway) {
  return {
    version: () => shell.version(),
    openLink: (url: string) => shell.openUrl(url),
    // The notices are large and rarely read: they live in their own script, loaded on demand.
    licenses: async (): Promise<string> => (await import('../notices')).NOTICES,
  };
}

export type AboutGateway = ReturnType<typeof createAboutGateway>;
