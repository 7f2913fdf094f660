// The main window's view: sign-in, profile, going live, the live view, schedule and library.
export function MainView() {
  return null;
}
