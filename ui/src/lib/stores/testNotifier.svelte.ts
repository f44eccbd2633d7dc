// The settings page's "send a test" action: one notification, and whether the system refused it.
export class TestNotifier {
  refused = $state(false);

  constructor(private readonly show: (title: string, body: string) => Promise<boolean>) {}

  async send(): Promise<void> {
    let shown = false;
    try {
      shown = await this.show(
        'Tarnbeck',
        'Les notifications fonctionnent : vous serez prévenu à la fin des pipelines.',
      );
    } catch {
      shown = false;
    }
    this.refused = !shown;
  }
}
