export interface StandInOptions {
  label: string;
  state?: unknown;
  relay?: string | null;
}
export declare function standInShell(options: StandInOptions): void;
