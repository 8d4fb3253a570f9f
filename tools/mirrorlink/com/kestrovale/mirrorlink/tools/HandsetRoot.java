package com.kestrovale.mirrorlink.tools;

import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.regex.Pattern;

/**
 * The stand-ins' state folder, found as every program on them finds it:
 * HANDSET_ROOT when set and not empty (a relative one made absolute against
 * the working folder), else a folder of the user's own,
 * XDG_RUNTIME_DIR/handset when XDG_RUNTIME_DIR is an absolute path to a
 * folder the user owns, else /tmp/handset-UID (the effective uid). The
 * default folder is created, mode 0700, when missing, and used only when it
 * is a folder (not a symbolic link) of the user's own that no one else may
 * write; else path() fails with the stand-ins' one handset: line.
 */
final class HandsetRoot {
    private HandsetRoot() {}

    private static final String OWN_HINT =
        "set HANDSET_ROOT to a folder of yours, e.g. export HANDSET_ROOT=$HOME/handset";
    private static final Pattern PLAIN_WORD = Pattern.compile("[A-Za-z0-9/._+,:@%=-]+");

    static Path path() throws IOException {
        String root = System.getenv("HANDSET_ROOT");
        if (root != null && !root.isEmpty()) {
            // "." and ".." as the native stand-ins take them.
            return Paths.get(root).toAbsolutePath().normalize();
        }
        // The owner of /proc/self is the process's effective uid.
        int uid = (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
        Path dir = Paths.get("/tmp/handset-" + uid);
        String runtime = System.getenv("XDG_RUNTIME_DIR");
        if (runtime != null && runtime.startsWith("/")) {
            Path run = Paths.get(runtime);
            if (Files.isDirectory(run) && (Integer) Files.getAttribute(run, "unix:uid") == uid) {
                dir = run.resolve("handset");
            }
        }
        return checkDefault(dir, uid);
    }

    // The default folder, created when missing, judged itself (never what a
    // symbolic link leads to).
    private static Path checkDefault(Path dir, int uid) throws IOException {
        try {
            Files.createDirectory(dir,
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        } catch (FileAlreadyExistsException e) {
            // judged below
        } catch (IOException e) {
            throw new IOException("handset: cannot use the stand-ins' state at " + dir + ": "
                + reason(e) + "; set HANDSET_ROOT to a folder you may write, e.g. "
                + "export HANDSET_ROOT=$HOME/handset");
        }
        String why = null;
        String first = "";
        if (Files.isSymbolicLink(dir)) {
            why = "it is a symbolic link, not a folder of your own";
        } else if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) {
            why = "it is not a folder";
        } else {
            int owner = (Integer) Files.getAttribute(dir, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            int mode = (Integer) Files.getAttribute(dir, "unix:mode", LinkOption.NOFOLLOW_LINKS);
            if (owner != uid) {
                why = "it belongs to uid " + owner + ", not to you (uid " + uid
                    + "), and may hold what that user put there";
            } else if ((mode & 022) != 0) {
                why = String.format("other users may write it (mode %04o)", mode & 07777);
                first = "check what is in it and make it yours alone, chmod 700 "
                    + shellWord(dir.toString()) + ", or ";
            }
        }
        if (why != null) {
            throw new IOException("handset: the default state folder " + dir + " is not used: "
                + why + "; " + first + OWN_HINT);
        }
        return dir;
    }

    private static String reason(IOException e) {
        if (e instanceof AccessDeniedException) return "Permission denied";
        if (e instanceof NoSuchFileException) return "No such file or directory";
        if (e instanceof FileSystemException && ((FileSystemException) e).getReason() != null)
            return ((FileSystemException) e).getReason();
        return e.getMessage();
    }

    private static String shellWord(String text) {
        if (PLAIN_WORD.matcher(text).matches()) return text;
        return "'" + text.replace("'", "'\\''") + "'";
    }
}
