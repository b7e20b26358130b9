// Added to the module's glue (emscripten's --post-js, in its scope): a run of the story as a
// promise of its exit code. The run sleeps at every wait (ASYNCIFY) and returns at the first;
// the promise settles when it has ended. The page needs this of ccall alone, which brought its
// whole argument conversion along.
Module['kestrimPlay'] = () => {
  const code = Module['_kestrim_play']();
  return Asyncify.currData ? Asyncify.whenDone() : Promise.resolve(code);
};
