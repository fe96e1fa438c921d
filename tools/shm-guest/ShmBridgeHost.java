import com.velmira.dorvane.jni.JniBridge;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Holds the shared-memory bridge in this JVM, as the host app does, for guest programs started
 * by someone else: starts the server on SOCKET, prints "ready" once it listens, and stops it
 * when its standard input ends. Usage: ShmBridgeHost SOCKET
 */
public final class ShmBridgeHost {
    public static void main(String[] args) throws Exception {
        Path socket = Path.of(args[0]);
        if (JniBridge.startAshmem2ServerNative(socket.toString()) != 0) {
            throw new IllegalStateException("start failed");
        }
        // The server binds on its own thread; its socket file appears when it does.
        for (int i = 0; i < 3000 && !Files.exists(socket); i++) Thread.sleep(10);
        if (!Files.exists(socket)) throw new IllegalStateException("the server did not listen");
        System.out.println("ready");
        System.out.flush();
        while (System.in.read() >= 0) {}
        System.exit(JniBridge.stopAshmem2ServerNative());
    }
}
