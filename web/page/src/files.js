// The files panel: what is in vmdat (persisted in IndexedDB), with upload and download.
import { syncVmdat } from './machine.js';

// The characters the file service accepts in a name; a name with any other could never be
// opened by a program, and none of them is a path separator.
const NAME = /^[ \-.0-9A-Z_a-z]{1,255}$/;

export function saveBytes(bytes, name, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export function createFilesPanel(machine, { list, upload, message }) {
  const { FS } = machine;

  // The panel changes only once IndexedDB holds the change, so what it lists survives a reload.
  async function save() {
    try {
      await syncVmdat(machine);
    } catch (e) {
      message(`vmdat could not be saved: ${e.message}`);
    }
  }

  function entries() {
    return FS.readdir('/vmdat')
      .filter((n) => n !== '.' && n !== '..')
      .map((name) => ({ name, stat: FS.stat('/vmdat/' + name) }))
      .filter((e) => FS.isFile(e.stat.mode))
      .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  }

  function refresh() {
    list.replaceChildren();
    const files = entries();
    list.dataset.count = String(files.length);
    if (files.length === 0) {
      const li = document.createElement('li');
      li.className = 'empty';
      li.textContent = 'vmdat is empty';
      list.append(li);
      return;
    }
    for (const { name, stat } of files) {
      const li = document.createElement('li');
      li.dataset.name = name;
      const label = document.createElement('span');
      label.className = 'file-name';
      label.textContent = name;
      const size = document.createElement('span');
      size.className = 'file-size';
      size.textContent = `${stat.size} B`;
      const down = document.createElement('button');
      down.className = 'download';
      down.textContent = 'Download';
      down.title = `Download ${name}`;
      down.onclick = () => saveBytes(FS.readFile('/vmdat/' + name), name);
      const del = document.createElement('button');
      del.className = 'delete';
      del.textContent = 'Delete';
      del.title = `Delete ${name} from vmdat`;
      del.onclick = async () => {
        FS.unlink('/vmdat/' + name);
        await save();
        refresh();
      };
      li.append(label, size, down, del);
      list.append(li);
    }
  }

  upload.addEventListener('change', async () => {
    const refused = [];
    for (const file of upload.files) {
      if (!NAME.test(file.name)) {
        refused.push(file.name);
        continue;
      }
      FS.writeFile('/vmdat/' + file.name, new Uint8Array(await file.arrayBuffer()));
    }
    upload.value = '';
    message(refused.length ? `not uploaded (a name may hold only letters, digits, space, - . _): ${refused.join(', ')}` : '');
    await save();
    refresh();
  });

  return { refresh };
}
