import type { Ipc } from './ipc';

export interface ErrorReportingConfig {
  dsn: string;
  release: string;
  environment: string;
}

// Asks whether error reports are wanted. Without a reporting address, or when the question
// fails, nothing is ever loaded or reported. This build bundles no report client: a build that
// configures an address hands its client's start here.
export async function startErrorReports(
  ipc: Ipc,
  startClient: (config: ErrorReportingConfig) => void | Promise<void> = () => {},
): Promise<ErrorReportingConfig | null> {
  let config: ErrorReportingConfig | null;
  try {
    config = await ipc.invoke<ErrorReportingConfig | null>('error_reporting_config');
  } catch {
    return null;
  }
  if (!config) return null;
  await startClient(config);
  return config;
}
