// Module resolution hook: a session module instance marked "no-store-binding"
// fails to import the store binding, as when the binding is not shipped.
export async function resolve(specifier, context, nextResolve) {
  const parent = context.parentURL || '';
  if (parent.includes('no-store-binding') && specifier.endsWith('bindings/store.js')) {
    throw new Error(`Cannot find module '${specifier}'`);
  }
  return nextResolve(specifier, context);
}
