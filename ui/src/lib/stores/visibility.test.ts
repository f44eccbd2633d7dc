import { describe, expect, it } from 'vitest';
import { createChangeEvents } from '../gateways/changeEvents';
import { fakeIpc } from '../gateways/fakeIpc';
import { WindowVisibility } from './visibility.svelte';

describe('WindowVisibility', () => {
  it('is hidden while the window sits in the notification area or the document is hidden', async () => {
    const fake = fakeIpc();
    const visibility = new WindowVisibility();
    const release = visibility.start(createChangeEvents(fake.ipc));
    await Promise.resolve();
    expect(visibility.hidden).toBe(false);
    fake.emit('window-hidden', true);
    expect(visibility.hidden).toBe(true);
    fake.emit('window-hidden', false);
    expect(visibility.hidden).toBe(false);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(visibility.hidden).toBe(true);
    release();
    expect(fake.listening('window-hidden')).toBe(0);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
  });
});
