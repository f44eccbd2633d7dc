import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { fakeIpc } from '../../lib/gateways/fakeIpc';
import { createRemoteGateway } from '../../lib/gateways/remote';
import { TransferController } from '../../lib/transfer/transferController.svelte';
import { stubAnimations } from '../../lib/testAnimations';
import CredentialsDialog from './CredentialsDialog.svelte';
import TransferStrip from './TransferStrip.svelte';

beforeAll(stubAnimations);

afterEach(() => {
  cleanup();
  document.body.replaceChildren();
});

describe('TransferStrip', () => {
  it('shows the running label with a sliding bar, then the stage and percent, stops, and shows nothing after a stop', async () => {
    let fail: (error: unknown) => void = () => {};
    const fake = fakeIpc({
      repository_operation: () => 'none',
      fetch_remotes: () => new Promise((_, no) => (fail = no)),
    });
    const controller = new TransferController(createRemoteGateway(fake.ipc), '/r', {
      changed: () => {},
      failure: () => {},
    });
    const { container } = render(TransferStrip, { controller });
    expect(screen.getByRole('status').textContent?.trim()).toBe('');
    const running = controller.fetch();
    await screen.findByText('Récupération des changements');
    expect(container.querySelector('.sliding')).not.toBeNull();
    controller.noticeProgress({ operationId: controller.operationId!, stage: 'resolving', percent: 64 });
    await screen.findByText('Analyse des différences');
    expect(screen.getByText('64 %')).toBeTruthy();
    expect((container.querySelector('[aria-hidden="true"] > div') as HTMLElement).style.width).toBe('64%');
    // A fetch through several remotes names the one it is at.
    controller.noticeProgress({ operationId: controller.operationId!, stage: 'resolving', percent: 64, remote: 'fork' });
    await screen.findByText('fork : Analyse des différences');
    await fireEvent.click(screen.getByRole('button', { name: 'Arrêter' }));
    expect(fake.calls.find((call) => call.name === 'cancel_remote')?.args).toEqual({
      operationId: controller.operationId,
    });
    fail({ code: 'cancelled', message: '' });
    await running;
    await vi.waitFor(() => expect(screen.queryByText('fork : Analyse des différences')).toBeNull());
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('shows a local action without a stop button, and its done message with a check mark', async () => {
    const controller = new TransferController(createRemoteGateway(fakeIpc().ipc), '/r', {
      changed: () => {},
      failure: () => {},
    });
    const { container } = render(TransferStrip, { controller });
    let finish: (message: string) => void = () => {};
    const local = controller.local('Rebase interactif en cours', () => new Promise((yes) => (finish = yes)));
    await screen.findByText('Rebase interactif en cours');
    expect(screen.queryByRole('button', { name: 'Arrêter' })).toBeNull();
    finish('Rebase terminé');
    await local;
    await screen.findByText('Rebase terminé');
    expect(container.querySelector('.transfer-strip.done svg')).not.toBeNull();
  });
});

describe('CredentialsDialog', () => {
  it('submits the trimmed user name and the password as typed, only once both are filled', async () => {
    const onanswer = vi.fn();
    render(CredentialsDialog, { request: { purpose: 'envoyer vos changements', rejected: false, host: null, save: 'available' as const }, onanswer });
    expect(screen.getByText('Le dépôt distant demande vos identifiants pour envoyer vos changements.')).toBeTruthy();
    const user = screen.getByLabelText('Nom d’utilisateur') as HTMLInputElement;
    await vi.waitFor(() => expect(document.activeElement).toBe(user));
    expect(screen.queryByRole('alert')).toBeNull();
    const submit = screen.getByRole('button', { name: 'Se connecter' }) as HTMLButtonElement;
    await fireEvent.input(user, { target: { value: '   ' } });
    await fireEvent.input(screen.getByLabelText('Mot de passe ou jeton d’accès'), { target: { value: ' jeton ' } });
    expect(submit.disabled).toBe(true);
    await fireEvent.input(user, { target: { value: ' ann ' } });
    await fireEvent.click(screen.getByLabelText('Enregistrer dans le gestionnaire d’identifiants de Git'));
    await fireEvent.click(submit);
    expect(onanswer).toHaveBeenCalledWith({ username: 'ann', password: ' jeton ', save: false });
  });

  it('starts over when a refusal asks again before it has closed', async () => {
    const { rerender } = render(CredentialsDialog, {
      request: { purpose: 'envoyer vos changements', rejected: false, host: null, save: 'available' as const },
      onanswer: () => {},
    });
    const user = screen.getByLabelText('Nom d’utilisateur') as HTMLInputElement;
    await fireEvent.input(user, { target: { value: 'ann' } });
    await fireEvent.input(screen.getByLabelText('Mot de passe ou jeton d’accès'), { target: { value: 'faux' } });
    await fireEvent.click(screen.getByLabelText('Enregistrer dans le gestionnaire d’identifiants de Git'));
    screen.getByRole('button', { name: 'Se connecter' }).focus();
    await rerender({ request: { purpose: 'envoyer vos changements', rejected: true, host: null, save: 'available' as const } });
    await screen.findByRole('alert');
    expect(user.value).toBe('');
    expect((screen.getByLabelText('Mot de passe ou jeton d’accès') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Enregistrer dans le gestionnaire d’identifiants de Git') as HTMLInputElement).checked).toBe(true);
    expect(document.activeElement).toBe(user);
  });

  it('names the server that asked, and offers to save only where a helper of Git keeps the pair', async () => {
    const cases = [
      ['available', true, null],
      ['noHelper', false, 'Git n’a aucun gestionnaire d’identifiants pour ce serveur : ils ne seront pas enregistrés.'],
      ['never', false, 'Cette opération n’enregistre pas les identifiants : ils ne servent que cette fois.'],
    ] as const;
    for (const [save, offered, note] of cases) {
      const onanswer = vi.fn();
      const { unmount } = render(CredentialsDialog, {
        request: { purpose: 'récupérer les changements', rejected: false, host: 'https://git.example:8443', save },
        onanswer,
      });
      expect(screen.getByText('https://git.example:8443').closest('p')?.textContent).toBe(
        'Identifiants pour https://git.example:8443, donnés à ce serveur seulement.',
      );
      const box = screen.getByLabelText('Enregistrer dans le gestionnaire d’identifiants de Git') as HTMLInputElement;
      expect([box.checked, box.disabled]).toEqual([offered, !offered]);
      expect(note === null ? null : screen.getByText(note).id).toBe(note === null ? null : box.getAttribute('aria-describedby'));
      await fireEvent.input(screen.getByLabelText('Nom d’utilisateur'), { target: { value: 'ann' } });
      await fireEvent.input(screen.getByLabelText('Mot de passe ou jeton d’accès'), { target: { value: 'pw' } });
      await fireEvent.click(screen.getByRole('button', { name: 'Se connecter' }));
      expect(onanswer).toHaveBeenCalledWith({ username: 'ann', password: 'pw', save: offered });
      unmount();
    }
  });

  it('answers none on Escape without letting it reach the page, and ignores the backdrop', async () => {
    const onanswer = vi.fn();
    const behind = vi.fn();
    window.addEventListener('keydown', behind);
    render(CredentialsDialog, { request: { purpose: 'récupérer les changements', rejected: true, host: null, save: 'available' as const }, onanswer });
    expect(screen.getByRole('alert').textContent?.replace(/\s+/g, ' ').trim()).toBe(
      'Ces identifiants ont été refusés. Vérifiez-les : de nombreux services demandent un jeton d’accès à la place du mot de passe.',
    );
    await fireEvent.pointerDown(document.querySelector('.backdrop')!);
    expect(onanswer).not.toHaveBeenCalled();
    await fireEvent.keyDown(screen.getByLabelText('Nom d’utilisateur'), { key: 'Escape' });
    expect(onanswer).toHaveBeenCalledWith(null);
    expect(behind).not.toHaveBeenCalled();
    window.removeEventListener('keydown', behind);
  });
});
