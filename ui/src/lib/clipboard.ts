// Writing text to the system clipboard, which the web view may refuse (no permission, no
// clipboard at all): callers tell the user rather than fail silently.

export const CLIPBOARD_REFUSED = 'Le presse-papiers a refusé la copie.';

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
