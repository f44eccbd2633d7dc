import { ipc as defaultIpc, type Ipc } from '../ipc';
import type { ShellGateway } from './shell';
import type { Forge, ForgeLink, ForgeTarget, HostingProduct } from './types';

// Every command on one hosted repository names it by these three members, in this order.
export function forgeTarget(link: Pick<ForgeLink, 'forge' | 'workspace' | 'slug'>): ForgeTarget {
  return { forge: link.forge, workspace: link.workspace, slug: link.slug };
}

type Link = Pick<ForgeLink, 'forge' | 'workspace' | 'slug'>;

export function createHostingGateway(shell: ShellGateway, ipc: Ipc = defaultIpc) {
  const call = <T = unknown>(name: string, args?: Record<string, unknown>) =>
    ipc.invoke<T>(name, args);
  return {
    settings: () => call('atlassian_settings'),
    beginAuthorization: (product: Exclude<HostingProduct, 'github'>) =>
      call<string>('begin_atlassian_authorization', { product }),
    completeJiraAuthorization: () => call('complete_jira_authorization'),
    chooseJiraSite: (id: string) => call('choose_jira_site', { id }),
    completeBitbucketAuthorization: () => call('complete_bitbucket_authorization'),
    completeGitLabAuthorization: () => call('complete_gitlab_authorization'),
    cancelAuthorization: () => call<null>('cancel_atlassian_authorization'),
    connectJira: (site: string, email: string, token: string) =>
      call('connect_jira', { site, email, token }),
    disconnectJira: () => call<null>('disconnect_jira'),
    setLinkIssues: (enabled: boolean) => call<null>('set_link_issues', { enabled }),
    jiraProjects: () => call('jira_projects'),
    issue: (key: string) => call('jira_issue', { key }),
    connectBitbucket: (email: string, token: string) =>
      call('connect_bitbucket', { email, token }),
    disconnectBitbucket: () => call<null>('disconnect_bitbucket'),
    connectGitLab: (token: string) => call('connect_gitlab', { token }),
    disconnectGitLab: () => call<null>('disconnect_gitlab'),
    beginGitHubAuthorization: () => call('begin_github_authorization'),
    completeGitHubAuthorization: () => call('complete_github_authorization'),
    connectGitHub: (token: string) => call('connect_github', { token }),
    disconnectGitHub: () => call<null>('disconnect_github'),
    completeAzureAuthorization: () => call('complete_azure_authorization'),
    chooseAzureOrganization: (name: string) => call('choose_azure_organization', { name }),
    connectAzure: (organization: string, token: string) =>
      call('connect_azure', { organization, token }),
    disconnectAzure: () => call<null>('disconnect_azure'),
    hostedRepositories: (forge: Forge) => call('hosted_repositories', { forge }),
    pullRequests: (link: Link) => call('pull_requests', { ...forgeTarget(link) }),
    recentPipelines: (link: Link) => call('recent_pipelines', { ...forgeTarget(link) }),
    pipelineDetail: (link: Link, pipeline: string) =>
      call('pipeline_detail', { ...forgeTarget(link), pipeline }),
    defaultReviewers: (link: Link) => call('default_reviewers', { ...forgeTarget(link) }),
    workspaceMembers: (link: Link) => call('workspace_members', { ...forgeTarget(link) }),
    createPullRequest: (link: Link, pullRequest: Record<string, unknown>) =>
      call('create_pull_request', { ...forgeTarget(link), pullRequest }),
    pullRequestStatuses: (link: Link, pullRequest: number) =>
      call('pull_request_statuses', { ...forgeTarget(link), pullRequest }),
    pipelineSteps: (link: Link, pipeline: string) =>
      call('pipeline_steps', { ...forgeTarget(link), pipeline }),
    pullRequestBuilds: (link: Link, pullRequest: number, branch: string) =>
      call('pull_request_builds', { ...forgeTarget(link), pullRequest, branch }),
    openLink: (url: string) => shell.openUrl(url),
  };
}

export type HostingGateway = ReturnType<typeof createHostingGateway>;
