import { openableAddress, type HostingGateway } from '../../lib/gateways/hosting';

// Opens a service address in the browser; false when it is refused or the browser failed.
export async function openInBrowser(gateway: Pick<HostingGateway, 'openLink'>, url: string | null): Promise<boolean> {
  if (url === null || openableAddress(url) === null) return false;
  try {
    await gateway.openLink(url);
    return true;
  } catch {
    return false;
  }
}

export const BROWSER_FAILURE = 'Le navigateur n’a pas pu ouvrir cette page.';
