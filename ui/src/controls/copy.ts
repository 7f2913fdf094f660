// A copy to the clipboard that says so for a while after it succeeded.
import { useCallback, useEffect, useRef, useState } from "react";

export function useCopied(ms: number): [boolean, (text: string) => Promise<boolean>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback(
    (text: string) =>
      navigator.clipboard.writeText(text).then(
        () => {
          setCopied(true);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), ms);
          return true;
        },
        () => false,
      ),
    [ms],
  );
  return [copied, copy];
}
