// Entry of the application script: the style sheet, then the boot flow.
import './style.css';
import { startApp } from './views/shell.js';

startApp();
