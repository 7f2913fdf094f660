// The deployed service's origin, a setting of the build.
declare const __VELLORA_ORIGIN__: string;
