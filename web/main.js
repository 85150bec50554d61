// Entry of the application script: the style sheet, then the boot flow.
import './style.css';

document.documentElement.dataset.ready = '1';
