import com.velmira.dorvane.jni.JniBridge;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The bridge at work: this JVM loads libdorvane_jni.so and starts its server, then two ordinary
 * programs share one System V segment through it (the shim turns their calls into requests).
 * Usage: ShmDemo SOCKET SHIM DEMO_PROGRAM
 */
public final class ShmDemo {
    private static int run(String socket, String shim, String... command) throws Exception {
        ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
        builder.environment().put("LD_PRELOAD", shim);
        builder.environment().put("KESTRY_SHM_SOCKET", socket);
        return builder.start().waitFor();
    }

    public static void main(String[] args) throws Exception {
        String socket = args[0];
        String shim = args[1];
        String demo = args[2];
        System.out.println("host:   starting the shared-memory bridge in this JVM on " + socket);
        if (JniBridge.startAshmem2ServerNative(socket) != 0) throw new IllegalStateException("start failed");
        // The server binds on its own thread; wait for its socket to appear.
        for (int i = 0; i < 1000 && !Files.exists(Path.of(socket)); i++) Thread.sleep(10);
        int status = run(socket, shim, demo, "write", "0x4b53", "hello from the guest");
        if (status == 0) status = run(socket, shim, demo, "read", "0x4b53");
        JniBridge.stopAshmem2ServerNative();
        System.out.println("host:   bridge stopped" + (status == 0 ? "" : " (a guest program failed)"));
        System.exit(status);
    }
}
