export declare const chromiumArgs: string[];
export interface UiServer {
  origin: string;
  /** An empty page of the server's origin to import the modules into. */
  blankUrl: string;
  close(): Promise<void>;
}
export declare function startUiServer(): Promise<UiServer>;
