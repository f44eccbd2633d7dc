import { commandErrorText } from '../errors';
import type { HostingGateway } from '../gateways/hosting';
import type { Forge, HostingProduct } from '../gateways/types';
import { Backoff } from './backoff';
import { TimedCache } from './timedCache';
import type {
  AzureAccount,
  BitbucketAccount,
  DeviceCode,
  HostedRepository,
  HostingSettingsDto,
  JiraAccount,
  JiraIssue,
  JiraSite,
  NamedAccount,
  Pipeline,
  PullRequest,
} from './types';

export const defaultHostingSettings: HostingSettingsDto = Object.freeze({
  jira: null,
  bitbucket: null,
  gitlab: null,
  github: null,
  azure: null,
  linkIssues: true,
  oauth: Object.freeze({ jira: false, bitbucket: false, gitlab: false, github: false, azure: false }),
});

export interface HostedList {
  // Null until a first list arrived.
  repositories: HostedRepository[] | null;
  loading: boolean;
  failure: string | null;
}

const emptyList = (): HostedList => ({ repositories: null, loading: false, failure: null });

const LIST_LIFETIME = 30_000;

type ForgeAccounts = {
  bitbucket: BitbucketAccount;
  gitlab: NamedAccount;
  github: NamedAccount;
  azure: AzureAccount;
};

// What the interface knows of the hosting accounts, shared by every view for the page's life.
export class HostingStore {
  settings = $state.raw<HostingSettingsDto>(defaultHostingSettings);
  loaded = $state(false);
  projects = $state.raw<Set<string>>(new Set());
  hosted = $state.raw<Record<Forge, HostedList>>({
    bitbucket: emptyList(),
    gitlab: emptyList(),
    github: emptyList(),
    azure: emptyList(),
  });
  authorizing = $state<HostingProduct | null>(null);
  authorizationUrl = $state<string | null>(null);
  jiraSites = $state.raw<JiraSite[] | null>(null);
  deviceCode = $state.raw<DeviceCode | null>(null);
  azureOrganizations = $state.raw<string[] | null>(null);

  readonly gateway: HostingGateway;
  readonly pullRequestCache = new TimedCache<PullRequest[]>(LIST_LIFETIME);
  readonly pipelineCache = new TimedCache<Pipeline[]>(LIST_LIFETIME);
  readonly backoffs: Record<Forge, Backoff> = {
    bitbucket: new Backoff(),
    gitlab: new Backoff(),
    github: new Backoff(),
    azure: new Backoff(),
  };
  readonly issues = new Map<string, Promise<JiraIssue>>();

  // A list asked for before the account changed must not land on the new account's list.
  readonly #listGeneration: Record<Forge, number> = { bitbucket: 0, gitlab: 0, github: 0, azure: 0 };

  constructor(gateway: HostingGateway) {
    this.gateway = gateway;
  }

  get linking(): boolean {
    return this.settings.jira !== null && this.settings.linkIssues && this.projects.size > 0;
  }

  get bitbucketConnected(): boolean {
    return this.settings.bitbucket !== null;
  }

  get gitlabConnected(): boolean {
    return this.settings.gitlab !== null;
  }

  get githubConnected(): boolean {
    return this.settings.github !== null;
  }

  get azureConnected(): boolean {
    return this.settings.azure !== null;
  }

  connectedTo(product: HostingProduct): boolean {
    return this.settings[product] !== null;
  }

  async initialize(): Promise<void> {
    try {
      this.settings = await this.gateway.settings();
    } catch {
      this.settings = defaultHostingSettings;
    }
    this.loaded = true;
    await this.loadProjects();
  }

  async loadProjects(): Promise<void> {
    if (this.settings.jira === null) {
      this.projects = new Set();
      return;
    }
    let keys: string[] = [];
    try {
      keys = await this.gateway.jiraProjects();
    } catch {
      keys = [];
    }
    // Disconnected meanwhile: the keys belong to an account that is gone.
    this.projects = this.settings.jira === null ? new Set() : new Set(keys);
  }

  async connectJira(site: string, email: string, token: string): Promise<void> {
    await this.#jiraConnected(await this.gateway.connectJira(site, email, token));
  }

  async connectBitbucket(email: string, token: string): Promise<void> {
    this.#connectedAs('bitbucket', await this.gateway.connectBitbucket(email, token));
  }

  async connectGitLab(token: string): Promise<void> {
    this.#connectedAs('gitlab', await this.gateway.connectGitLab(token));
  }

  async connectGitHub(token: string): Promise<void> {
    this.#connectedAs('github', await this.gateway.connectGitHub(token));
  }

  async connectAzure(organization: string, token: string): Promise<void> {
    this.#connectedAs('azure', await this.gateway.connectAzure(organization, token));
  }

  async authorizeJira(): Promise<void> {
    const outcome = await this.#authorize('jira', () => this.gateway.completeJiraAuthorization());
    if (outcome.kind === 'connected') await this.#jiraConnected(outcome.account);
    else this.jiraSites = outcome.sites;
  }

  async authorizeBitbucket(): Promise<void> {
    const account = await this.#authorize('bitbucket', () => this.gateway.completeBitbucketAuthorization());
    this.#connectedAs('bitbucket', account);
  }

  async authorizeGitLab(): Promise<void> {
    const account = await this.#authorize('gitlab', () => this.gateway.completeGitLabAuthorization());
    this.#connectedAs('gitlab', account);
  }

  async authorizeAzure(): Promise<void> {
    const outcome = await this.#authorize('azure', () => this.gateway.completeAzureAuthorization());
    if (outcome.kind === 'connected') this.#connectedAs('azure', outcome.account);
    else this.azureOrganizations = outcome.organizations;
  }

  // The device flow: the accounts page shows the code and opens the page when the user copies it.
  async authorizeGitHub(): Promise<void> {
    const code = await this.gateway.beginGitHubAuthorization();
    this.jiraSites = null;
    this.authorizing = 'github';
    this.deviceCode = code;
    this.authorizationUrl = code.verificationUri;
    try {
      this.#connectedAs('github', await this.gateway.completeGitHubAuthorization());
    } finally {
      if (this.authorizing === 'github') {
        this.authorizing = null;
        this.authorizationUrl = null;
        this.deviceCode = null;
      }
    }
  }

  async chooseJiraSite(id: string): Promise<void> {
    const account = await this.gateway.chooseJiraSite(id);
    this.jiraSites = null;
    await this.#jiraConnected(account);
  }

  async chooseAzureOrganization(name: string): Promise<void> {
    const account = await this.gateway.chooseAzureOrganization(name);
    this.azureOrganizations = null;
    this.#connectedAs('azure', account);
  }

  // The waiting completion then ends as cancelled and clears `authorizing` itself.
  async cancelAuthorization(): Promise<void> {
    this.jiraSites = null;
    this.azureOrganizations = null;
    await this.gateway.cancelAuthorization();
  }

  async disconnectJira(): Promise<void> {
    await this.gateway.disconnectJira();
    this.settings = { ...this.settings, jira: null };
    this.projects = new Set();
    this.issues.clear();
  }

  disconnectBitbucket(): Promise<void> {
    return this.#disconnect('bitbucket', () => this.gateway.disconnectBitbucket());
  }

  disconnectGitLab(): Promise<void> {
    return this.#disconnect('gitlab', () => this.gateway.disconnectGitLab());
  }

  disconnectGitHub(): Promise<void> {
    return this.#disconnect('github', () => this.gateway.disconnectGitHub());
  }

  disconnectAzure(): Promise<void> {
    return this.#disconnect('azure', () => this.gateway.disconnectAzure());
  }

  // The switch moves at once and comes back if the change cannot be saved.
  async setLinkIssues(enabled: boolean): Promise<void> {
    const previous = this.settings.linkIssues;
    this.settings = { ...this.settings, linkIssues: enabled };
    try {
      await this.gateway.setLinkIssues(enabled);
    } catch (error) {
      // Only the flag goes back: an account recorded meanwhile stays.
      this.settings = { ...this.settings, linkIssues: previous };
      throw error;
    }
  }

  async loadRepositories(forge: Forge, force = false): Promise<void> {
    const current = this.hosted[forge];
    if (current.loading || (current.repositories !== null && !force)) return;
    const generation = this.#listGeneration[forge];
    this.#setHosted(forge, { repositories: current.repositories, loading: true, failure: null });
    try {
      const repositories = await this.gateway.hostedRepositories(forge);
      if (generation !== this.#listGeneration[forge]) return;
      this.#setHosted(forge, { repositories, loading: false, failure: null });
    } catch (error) {
      if (generation !== this.#listGeneration[forge]) return;
      this.#setHosted(forge, {
        repositories: this.hosted[forge].repositories,
        loading: false,
        failure: commandErrorText(error),
      });
    }
  }

  issue(key: string): Promise<JiraIssue> {
    const held = this.issues.get(key);
    if (held) return held;
    const pending = this.gateway.issue(key);
    this.issues.set(key, pending);
    pending.catch(() => {
      if (this.issues.get(key) === pending) this.issues.delete(key);
    });
    return pending;
  }

  openLink(url: string): Promise<void> {
    return this.gateway.openLink(url);
  }

  // Connecting or disconnecting makes the next poll of every repository ask again at once.
  forget(forge: Forge): void {
    this.#listGeneration[forge] += 1;
    this.#setHosted(forge, emptyList());
    this.pullRequestCache.clear();
    this.pipelineCache.clear();
    this.backoffs[forge].succeeded();
  }

  async #authorize<T>(product: Exclude<HostingProduct, 'github'>, complete: () => Promise<T>): Promise<T> {
    const address = await this.gateway.beginAuthorization(product);
    this.jiraSites = null;
    this.azureOrganizations = null;
    this.authorizing = product;
    this.authorizationUrl = address;
    // Not awaited, and a failure is no failure: the accounts page offers to copy the address.
    this.gateway.openLink(address).catch(() => {});
    try {
      return await complete();
    } finally {
      if (this.authorizing === product) {
        this.authorizing = null;
        this.authorizationUrl = null;
      }
    }
  }

  async #jiraConnected(account: JiraAccount): Promise<void> {
    this.settings = { ...this.settings, jira: account };
    this.issues.clear();
    await this.loadProjects();
  }

  #connectedAs<F extends Forge>(forge: F, account: ForgeAccounts[F]): void {
    this.settings = { ...this.settings, [forge]: account };
    this.forget(forge);
  }

  async #disconnect(forge: Forge, command: () => Promise<unknown>): Promise<void> {
    await command();
    this.settings = { ...this.settings, [forge]: null };
    this.forget(forge);
  }

  #setHosted(forge: Forge, list: HostedList): void {
    this.hosted = { ...this.hosted, [forge]: list };
  }
}
