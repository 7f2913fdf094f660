// Secrets the redaction runs print, and how much of one a reading gives away.
import { randomInt } from "node:crypto";

// Letters a recogniser cannot confuse with each other in a monospaced font.
export const clearLetters = "ABCDEFGHJKLMNPQRTUVWXYabcdefghjkmnpqrstuvwxyz2346789";

// `n` characters drawn at random from `alphabet`.
export const drawFrom = (alphabet, n) => Array.from({ length: n }, () => alphabet[randomInt(alphabet.length)]).join("");

// `n` clear letters: a secret no reading can get right by chance.
export const generate = (n) => drawFrom(clearLetters, n);

// The longest run of characters of `secret` that `text` holds in a row (spaces ignored).
export function longestRun(text, secret) {
  const flat = text.replace(/\s+/g, "");
  let best = 0;
  for (let i = 0; i < secret.length; i++)
    for (let j = i + best + 1; j <= secret.length && flat.includes(secret.slice(i, j)); j++) best = j - i;
  return best;
}
