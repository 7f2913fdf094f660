// Opening one of the service's pages in the default browser, saying so when that fails (no
// browser could be started): a click that does nothing visible reads as a broken button.
import { useCallback, useState } from "react";

import { api } from "../api";

export function failureText(e: unknown): string {
  const text = e instanceof Error ? e.message : String(e);
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function useOpenPage(): [string | null, (url: string) => void] {
  const [failure, setFailure] = useState<string | null>(null);
  const open = useCallback((url: string) => {
    setFailure(null);
    api.open_page({ url }).then(
      () => setFailure(null),
      (e) => setFailure(failureText(e)),
    );
  }, []);
  return [failure, open];
}
