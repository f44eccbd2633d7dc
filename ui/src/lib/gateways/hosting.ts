import { ipc as defaultIpc, type Ipc } from '../ipc';
import type { ShellGateway } from './shell';
import type { Forge, ForgeLink, ForgeTarget, HostingProduct } from './types';
import type {
  AzureAccount,
  AzureAuthorizationOutcome,
  BitbucketAccount,
  CommitStatus,
  DeviceCode,
  HostedRepository,
  HostingSettingsDto,
  JiraAccount,
  JiraAuthorizationOutcome,
  JiraIssue,
  Member,
  NamedAccount,
  NewPullRequestDto,
  Pipeline,
  PipelineStep,
  PullRequest,
  PullRequestBuilds,
} from '../hosting/types';

// Every command on one hosted repository names it by these three members, in this order.
export function forgeTarget(link: Pick<ForgeLink, 'forge' | 'workspace' | 'slug'>): ForgeTarget {
  return { forge: link.forge, workspace: link.workspace, slug: link.slug };
}

type Link = Pick<ForgeLink, 'forge' | 'workspace' | 'slug'>;

// Addresses come from services too: only secure pages, or a page on this machine, are opened.
export function openableAddress(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol === 'https:') return parsed.href;
  if (parsed.protocol === 'http:' && (parsed.hostname === '127.0.0.1' || parsed.hostname === 'localhost')) {
    return parsed.href;
  }
  return null;
}

export function createHostingGateway(shell: ShellGateway, ipc: Ipc = defaultIpc) {
  const call = <T = unknown>(name: string, args?: Record<string, unknown>) =>
    ipc.invoke<T>(name, args);
  return {
    settings: () => call<HostingSettingsDto>('atlassian_settings'),
    beginAuthorization: (product: Exclude<HostingProduct, 'github'>) =>
      call<string>('begin_atlassian_authorization', { product }),
    completeJiraAuthorization: () => call<JiraAuthorizationOutcome>('complete_jira_authorization'),
    chooseJiraSite: (id: string) => call<JiraAccount>('choose_jira_site', { id }),
    completeBitbucketAuthorization: () => call<BitbucketAccount>('complete_bitbucket_authorization'),
    completeGitLabAuthorization: () => call<NamedAccount>('complete_gitlab_authorization'),
    cancelAuthorization: () => call<null>('cancel_atlassian_authorization'),
    connectJira: (site: string, email: string, token: string) =>
      call<JiraAccount>('connect_jira', { site, email, token }),
    disconnectJira: () => call<null>('disconnect_jira'),
    setLinkIssues: (enabled: boolean) => call<null>('set_link_issues', { enabled }),
    jiraProjects: () => call<string[]>('jira_projects'),
    issue: (key: string) => call<JiraIssue>('jira_issue', { key }),
    connectBitbucket: (email: string, token: string) =>
      call<BitbucketAccount>('connect_bitbucket', { email, token }),
    disconnectBitbucket: () => call<null>('disconnect_bitbucket'),
    connectGitLab: (token: string) => call<NamedAccount>('connect_gitlab', { token }),
    disconnectGitLab: () => call<null>('disconnect_gitlab'),
    beginGitHubAuthorization: () => call<DeviceCode>('begin_github_authorization'),
    completeGitHubAuthorization: () => call<NamedAccount>('complete_github_authorization'),
    connectGitHub: (token: string) => call<NamedAccount>('connect_github', { token }),
    disconnectGitHub: () => call<null>('disconnect_github'),
    completeAzureAuthorization: () => call<AzureAuthorizationOutcome>('complete_azure_authorization'),
    chooseAzureOrganization: (name: string) => call<AzureAccount>('choose_azure_organization', { name }),
    connectAzure: (organization: string, token: string) =>
      call<AzureAccount>('connect_azure', { organization, token }),
    disconnectAzure: () => call<null>('disconnect_azure'),
    hostedRepositories: (forge: Forge) => call<HostedRepository[]>('hosted_repositories', { forge }),
    pullRequests: (link: Link) => call<PullRequest[]>('pull_requests', { ...forgeTarget(link) }),
    recentPipelines: (link: Link) => call<Pipeline[]>('recent_pipelines', { ...forgeTarget(link) }),
    pipelineDetail: (link: Link, pipeline: string) =>
      call<Pipeline>('pipeline_detail', { ...forgeTarget(link), pipeline }),
    defaultReviewers: (link: Link) => call<Member[]>('default_reviewers', { ...forgeTarget(link) }),
    workspaceMembers: (link: Link) => call<Member[]>('workspace_members', { ...forgeTarget(link) }),
    createPullRequest: (link: Link, pullRequest: NewPullRequestDto) =>
      call<PullRequest>('create_pull_request', { ...forgeTarget(link), pullRequest }),
    pullRequestStatuses: (link: Link, pullRequest: number) =>
      call<CommitStatus[]>('pull_request_statuses', { ...forgeTarget(link), pullRequest }),
    pipelineSteps: (link: Link, pipeline: string) =>
      call<PipelineStep[]>('pipeline_steps', { ...forgeTarget(link), pipeline }),
    pullRequestBuilds: (link: Link, pullRequest: number, branch: string) =>
      call<PullRequestBuilds>('pull_request_builds', { ...forgeTarget(link), pullRequest, branch }),
    // Anything else is ignored rather than handed to the system.
    openLink: async (url: string): Promise<void> => {
      const address = openableAddress(url);
      if (address !== null) await shell.openUrl(address);
    },
  };
}

export type HostingGateway = ReturnType<typeof createHostingGateway>;
