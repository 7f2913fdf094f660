// Checks of the e-mail change made before any call.

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const NOT_AN_ADDRESS = "That doesn't look like an email address.";
export const SAME_ADDRESS = "That's the address you already have.";

// The candidate address (trimmed, lower case), or the sentence that refuses it.
export function checkNewAddress(typed: string, current: string): { address: string } | { error: string } {
  const address = typed.trim().toLowerCase();
  if (!ADDRESS.test(address)) return { error: NOT_AN_ADDRESS };
  if (address === current.toLowerCase()) return { error: SAME_ADDRESS };
  return { address };
}
