package com.kestrovale.mirrorlink.tools;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The stand-ins' state folder, found as every program on them finds it:
 * HANDSET_ROOT when set and not empty, else a folder of the user's own,
 * XDG_RUNTIME_DIR/handset when XDG_RUNTIME_DIR is an absolute path to a
 * folder the user owns, else /tmp/handset-UID (the effective uid).
 */
final class HandsetRoot {
    private HandsetRoot() {}

    static Path path() throws IOException {
        String root = System.getenv("HANDSET_ROOT");
        if (root != null && !root.isEmpty()) return Paths.get(root);
        // The owner of /proc/self is the process's effective uid.
        int uid = (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
        String runtime = System.getenv("XDG_RUNTIME_DIR");
        if (runtime != null && runtime.startsWith("/")) {
            Path dir = Paths.get(runtime);
            if (Files.isDirectory(dir) && (Integer) Files.getAttribute(dir, "unix:uid") == uid) {
                return dir.resolve("handset");
            }
        }
        return Paths.get("/tmp/handset-" + uid);
    }
}
